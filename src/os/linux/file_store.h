#pragma once
// An --image on Linux: an image file or a block device behind a file
// descriptor, held for ZELK alone (O_EXCL for a device, so a mounted volume
// is refused; flock for a file, so a second ZELK is refused). A loop device
// also locks the file behind it, and the loop devices over the bytes of an
// --image are held with O_EXCL, so no name of the same bytes is left to
// mount or to another ZELK. A block device is read and written around the
// kernel's cache (O_DIRECT), and what other programs wrote to a held loop
// device is written back from its cache before each read, and the cache
// dropped after a flush: what ZELK compares before it writes is what the
// bytes hold, under whichever name they were written, and the loop device
// shows what ZELK wrote.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/volume_store.h"

namespace zelk {

// A file, or a block device that is neither a partition nor a loop device:
// what the bytes of every name finally lie on.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  // 0 for a block device, named by device number
  bool operator==(const FileIdentity&) const = default;
};

// The bytes a path reaches, followed through partitions and loop devices
// down to their file or device: "a.img", a hard link to it, /dev/loop0 over
// it and /dev/loop0p1 all lie on the same base.
struct Extent {
  FileIdentity base;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool overlaps(const Extent& other) const;
};

class FileStore : public VolumeStore {
 public:
  // A loop device over the store's bytes, held open with O_EXCL.
  struct HeldDevice {
    int fd;
    uint64_t device;
  };

  // Read-write where the file allows it, else read-only; only read-only
  // with read_only_wanted, and then the locks on image files are shared
  // (other readers may hold them, a writer may not). Null when the path
  // cannot be used, also when it reaches bytes of one opened earlier in the
  // run; reason then says why in a few words.
  static std::unique_ptr<FileStore> open(
      const std::string& path, const std::vector<const FileStore*>& earlier,
      std::string& reason, bool read_only_wanted = false);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  uint64_t size() const override { return size_; }
  uint32_t logical_sector_size() const override { return sector_size_; }
  bool read_only() const override { return read_only_; }
  int read_at(uint64_t offset, uint8_t* buffer, size_t length) override;
  int write_at(uint64_t offset, const uint8_t* buffer, size_t length) override;
  int flush() override;
  // None for a device read around the cache, or with held loop devices
  // whose writes read_at pushes down first.
  int read_descriptor() const override {
    return direct_ || !held_.devices.empty() ? -1 : fd_;
  }
  // Mapped where read_descriptor would be given, for the same reasons.
  std::unique_ptr<MappedBytes> map_bytes(uint64_t offset,
                                         size_t length) override;

  const Extent& extent() const { return extent_; }
  // Why the store is read-only ("Permission denied"); empty when it is not.
  const std::string& write_refusal() const { return write_refusal_; }
  // Whether this store holds the loop device (one over its bytes).
  bool holds_device(uint64_t device) const;

 private:
  struct Held {
    std::vector<int> locked_files;    // behind a loop device
    std::vector<HeldDevice> devices;  // loop devices over the same bytes
  };
  FileStore(int fd, uint64_t size, uint32_t sector_size, bool read_only,
            bool direct, Extent extent, Held held);
  // Pushes what other programs wrote through the loop devices held to the
  // bytes underneath, where this store reads.
  void write_back_held_devices();
  // The aligned buffer of direct transfers, at least bytes long; null when
  // memory ran out.
  uint8_t* bounce(size_t bytes);
  // Through the aligned buffer, whole logical sectors at a time.
  int read_direct(uint64_t offset, uint8_t* buffer, size_t length);
  int write_direct(uint64_t offset, const uint8_t* buffer, size_t length);

  int fd_;
  uint64_t size_;
  uint32_t sector_size_;
  bool read_only_;
  std::string write_refusal_;
  bool direct_;  // fd_ is O_DIRECT
  Extent extent_;
  Held held_;
  struct FreeAligned {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeAligned> bounce_;
  size_t bounce_size_ = 0;
};

}  // namespace zelk
