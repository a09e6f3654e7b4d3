#pragma once
// An --image on Linux: an image file or a block device behind a file
// descriptor, held for ZELK alone (O_EXCL for a device, so a mounted volume
// is refused; flock for a file, so a second ZELK is refused).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/volume_store.h"

namespace zelk {

// The file or device a path reaches: the same for two paths (links, "a.img"
// and "./a.img") that reach the same bytes.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class FileStore : public VolumeStore {
 public:
  // Read-write where the file allows it, else read-only. Null when the path
  // cannot be used, also when it reaches one of the files already open;
  // reason then says why in a few words.
  static std::unique_ptr<FileStore> open(
      const std::string& path, const std::vector<FileIdentity>& already_open,
      std::string& reason);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  uint64_t size() const override { return size_; }
  uint32_t logical_sector_size() const override { return sector_size_; }
  bool read_only() const override { return read_only_; }
  int read_at(uint64_t offset, uint8_t* buffer, size_t length) override;
  int write_at(uint64_t offset, const uint8_t* buffer, size_t length) override;
  int flush() override;

  const FileIdentity& identity() const { return identity_; }

 private:
  FileStore(int fd, uint64_t size, uint32_t sector_size, bool read_only,
            FileIdentity identity);

  int fd_;
  uint64_t size_;
  uint32_t sector_size_;
  bool read_only_;
  FileIdentity identity_;
};

}  // namespace zelk
