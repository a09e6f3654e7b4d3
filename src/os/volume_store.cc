/*
 * Copies bytes to and from an array in memory, refusing a transfer that would pass its end.
 */
#include "os/volume_store.h"

#include <cerrno>
#include <cstring>

namespace zelk {

int MemoryStore::read_at(uint64_t offset, uint8_t* buffer, size_t length) {
  // Compares with the room left, because offset + length could wrap round and pass.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return EIO;
  if (length != 0) std::memcpy(buffer, bytes_.data() + offset, length);
  return 0;
}

int MemoryStore::write_at(uint64_t offset, const uint8_t* buffer,
                          size_t length) {
  if (read_only_) return EROFS;
  if (offset > bytes_.size() || length > bytes_.size() - offset) return EIO;
  if (length != 0) std::memcpy(bytes_.data() + offset, buffer, length);
  return 0;
}

}  // namespace zelk
