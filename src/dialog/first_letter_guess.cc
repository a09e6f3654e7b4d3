#include "dialog/first_letter_guess.h"

#include <optional>

#include "volume/long_name.h"

namespace zelk {

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The 10 bytes after the first have the same shape: equal, or both digits;
// a name of one letter has no shape to share.
bool same_shape(const uint8_t* a, const uint8_t* b) {
  bool any_letter = false;
  for (int k = 1; k < 11; ++k) {
    if (a[k] == b[k]) {
      if (!is_digit(a[k]) && a[k] != ' ') any_letter = true;
      continue;
    }
    if (!is_digit(a[k]) || !is_digit(b[k])) return false;
  }
  return any_letter;
}

}  // namespace

uint8_t guess_first_letter(const DirectoryList& list, uint32_t i) {
  const uint8_t* own = entry_bytes(list, i);
  uint8_t found = 0;
  for (uint32_t j = 0; j < list.entry_count; ++j) {
    const uint8_t* other = entry_bytes(list, j);
    if (other[kEntryName] == 0) break;
    if (j == i || is_long_name_slot(list, j)) continue;
    if ((entry_attribute(list, j) & kAttributeVolume) != 0) continue;
    uint8_t first = other[kEntryName];
    if (first == kDeletedMark) {
      const std::optional<DeletedLongName> name = deleted_long_name(list, j);
      if (!name) continue;
      first = name->first_byte;
    }
    if (first == '.' || first == kEscapedDeletedMark) continue;
    if (!same_shape(own, other)) continue;
    // Letters only: a digit or a sign says less about a camera's prefix.
    if (!((first >= 'A' && first <= 'Z'))) return 0;
    if (found != 0 && found != first) return 0;
    found = first;
  }
  return found;
}

}  // namespace zelk
