/*
 * Checks and expands the stored up-case table into a flat array indexed by character, which the
 * name lookups then use.
 */
#include "exfat/upcase_table.h"

#include "os/byte_order.h"

namespace zelk::exfat {

// Rotates the sum right by one bit, then adds the byte: sum 3 and byte 1 give 80000002h.
uint32_t upcase_checksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum = ((sum & 1U) != 0 ? 0x80000000U : 0U) + (sum >> 1) + bytes[i];
  }
  return sum;
}

std::u16string UpcaseTable::upcase(const std::u16string& name) const {
  std::u16string result = name;
  for (char16_t& c : result) c = upcase(c);
  return result;
}

Fault UpcaseTable::load(const uint8_t* bytes, size_t size, uint32_t checksum,
                        uint64_t where) {
  // Cleared first, so a failed load leaves the identity mapping.
  map_.clear();
  if (upcase_checksum(bytes, size) != checksum) {
    return fault(Error::BadUpcaseChecksum, where);
  }
  if (size % 2 != 0 || size == 0) return fault(Error::BadUpcaseTable, where);
  constexpr size_t kCharacters = 0x10000;
  std::vector<char16_t> map;
  map.reserve(kCharacters);
  for (size_t i = 0; i < size; i += 2) {
    const char16_t value = load_le16(bytes + i);
    // FFFFh in the last position has no count after it and is taken as a plain mapping.
    if (value == 0xFFFF && i + 2 < size) {
      const size_t run = load_le16(bytes + i + 2);
      if (map.size() + run > kCharacters) return fault(Error::BadUpcaseTable, where + i);
      // With a count of 61h at the start, 0..60h map to themselves and the next value is for 61h.
      for (size_t k = 0; k < run; ++k) {
        map.push_back(static_cast<char16_t>(map.size()));
      }
      i += 2;
      continue;
    }
    if (map.size() >= kCharacters) return fault(Error::BadUpcaseTable, where + i);
    map.push_back(value);
  }
  map_ = std::move(map);
  return {};
}

}  // namespace zelk::exfat
