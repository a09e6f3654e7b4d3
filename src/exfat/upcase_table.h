#pragma once
// The volume's up-case table: how names compare and hash. Stored
// compressed: FFFFh followed by a count stands for that many characters
// that map to themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exfat/fault.h"

namespace zelk::exfat {

// The table checksum of the stored (compressed) bytes.
uint32_t upcase_checksum(const uint8_t* bytes, size_t size);

class UpcaseTable {
 public:
  // Characters above the table map to themselves; an empty table maps
  // every character to itself.
  char16_t upcase(char16_t c) const {
    return c < map_.size() ? map_[c] : c;
  }
  std::u16string upcase(const std::u16string& name) const;
  size_t size() const { return map_.size(); }

  // Expands stored bytes after checking them against the checksum of the
  // root's up-case entry; `where` is their byte offset for faults.
  Fault load(const uint8_t* bytes, size_t size, uint32_t checksum,
             uint64_t where);

 private:
  std::vector<char16_t> map_;
};

}  // namespace zelk::exfat
