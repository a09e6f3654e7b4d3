#pragma once
// The bytes behind one --image: an image file or block device on Linux, a
// byte array in the tests. The drive map reads and writes volumes only
// through this, so both platforms share its bounds and error codes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zelk {

// Bytes of a range of a store seen where they lie, read-only, without a
// copy. A page that cannot be read (a bad sector, a file cut short) reads
// as zeros and sets faulted(): whoever judged from the bytes checks it
// after, and reads the range again through read_at, which names the fault.
class MappedBytes {
 public:
  virtual ~MappedBytes() = default;
  virtual const uint8_t* data() const = 0;
  // Cheap enough to ask after each judgement.
  virtual bool faulted() const = 0;
  // False when faulted, or when the store no longer holds the whole range:
  // the bytes of a file cut short inside a page read as zeros without a
  // fault. A system call: asked once for all the judgements of a range.
  virtual bool intact() const = 0;
  // Bytes from..from + length of the range are judged: their pages may
  // leave the process's memory (they are read again if touched).
  virtual void let_go(size_t /*from*/, size_t /*length*/) const {}
};

class VolumeStore {
 public:
  virtual ~VolumeStore() = default;
  virtual uint64_t size() const = 0;
  // Sector size that partition table entries count in (the kernel's logical
  // sector size for a block device, 512 for an image file).
  virtual uint32_t logical_sector_size() const { return 512; }
  // True when the store was opened without write access.
  virtual bool read_only() const = 0;
  // Whole transfers only: 0 when every byte moved, else an errno value.
  // Callers keep offset + length within size().
  virtual int read_at(uint64_t offset, uint8_t* buffer, size_t length) = 0;
  virtual int write_at(uint64_t offset, const uint8_t* buffer,
                       size_t length) = 0;
  // Pushes written bytes to stable storage: 0 or an errno value.
  virtual int flush() = 0;
  // A read that must see what the device holds now, past any cache: the
  // check before a write compares with it.
  virtual int read_fresh(uint64_t offset, uint8_t* buffer, size_t length) {
    return read_at(offset, buffer, length);
  }
  // A descriptor whose bytes at an offset are the store's at that offset,
  // for a reader that hands them on without copying them (a splice); -1
  // when reads must go through read_at.
  virtual int read_descriptor() const { return -1; }
  // The bytes at offset, length of them, to be judged in place; null when
  // they cannot be (reads must then go through read_at). Never for bytes
  // that are written back or must be seen fresh: what is mapped is what
  // read_at would give, cache and all.
  virtual std::unique_ptr<MappedBytes> map_bytes(uint64_t /*offset*/,
                                                 size_t /*length*/) {
    return nullptr;
  }
};

class MemoryStore : public VolumeStore {
 public:
  explicit MemoryStore(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read_only() const override { return read_only_; }
  int read_at(uint64_t offset, uint8_t* buffer, size_t length) override;
  int write_at(uint64_t offset, const uint8_t* buffer, size_t length) override;
  int flush() override { return 0; }

  std::vector<uint8_t>& bytes() { return bytes_; }
  void set_read_only(bool read_only) { read_only_ = read_only; }

 private:
  std::vector<uint8_t> bytes_;
  bool read_only_ = false;
};

}  // namespace zelk
