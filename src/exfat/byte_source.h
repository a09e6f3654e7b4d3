#pragma once
// The bytes of one exFAT volume, offset 0 at its boot sector: memory in the
// tests and the fuzzer, a window of a VolumeStore on a real disk.

#include <cstddef>
#include <cstdint>

#include "os/volume_store.h"

namespace zelk::exfat {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // False when any byte of the range lies outside size() or cannot be read.
  virtual bool read(uint64_t offset, uint8_t* out, size_t length) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The volume that starts `offset` bytes into a store and spans `length`.
class StoreSource : public ByteSource {
 public:
  StoreSource(VolumeStore& store, uint64_t offset, uint64_t length)
      : store_(store), offset_(offset), length_(length) {}
  uint64_t size() const override { return length_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) override;

 private:
  VolumeStore& store_;
  uint64_t offset_;
  uint64_t length_;
};

}  // namespace zelk::exfat
