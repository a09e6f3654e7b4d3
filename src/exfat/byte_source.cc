/*
 * Both sources compare a length with the bytes left after the offset, because adding the two could
 * wrap; the store window is also checked against the store's own size.
 */
#include "exfat/byte_source.h"

#include <cstring>

namespace zelk::exfat {

bool MemorySource::read(uint64_t offset, uint8_t* out, size_t length) {
  if (offset > size_ || length > size_ - offset) return false;
  if (length != 0) std::memcpy(out, data_ + offset, length);
  return true;
}

bool StoreSource::read(uint64_t offset, uint8_t* out, size_t length) {
  if (offset > length_ || length > length_ - offset) return false;
  const uint64_t at = offset_ + offset;
  if (at < offset_ || at > store_.size() || length > store_.size() - at) {
    return false;
  }
  return store_.read_at(at, out, length) == 0;
}

}  // namespace zelk::exfat
