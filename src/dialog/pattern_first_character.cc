/*
 * Tests a pattern's first byte against one directory entry and words the refusal. Checks that need
 * only the pattern come first, so their results hold for every entry; the entry's second byte is
 * read after them.
 */
#include "dialog/pattern_first_character.h"

#include "dialog/recovery_dialog.h"
#include "os/shift_jis.h"
#include "volume/short_entry.h"

namespace zelk {

namespace {

// The byte the argument's conversion leaves for a character the code page
// lacks.
constexpr uint8_t kNoShortCharacter = 0x7F;

}  // namespace

PatternFirst pattern_first_character(const DirectoryList& list, uint32_t i,
                                     const std::string& short_pattern,
                                     bool single_byte_page, uint8_t& byte) {
  if (short_pattern.empty()) return PatternFirst::kWildcard;
  // Lower case is folded before the tests, so "abc" yields 'A'.
  const auto first = upper_ascii(static_cast<uint8_t>(short_pattern[0]));
  if (first == '*' || first == '?') return PatternFirst::kWildcard;
  if (first == kNoShortCharacter) return PatternFirst::kNotInCodePage;
  // Bytes from 0x80 up skip this test and are judged with the second byte below.
  if (first < 0x80 && !may_begin_name(first)) return PatternFirst::kBeginsNoName;
  const uint8_t second = entry_bytes(list, i)[kEntryName + 1];
  // On a double-byte page a lead byte must form a pair: pattern bytes 83 41 pass if the entry's
  // second byte is 41, and give kNoPair if it is 42.
  if (!single_byte_page && is_sjis_lead_byte(first)) {
    // The pattern's trail byte is the one the entry kept.
    const bool same_trail = short_pattern.size() >= 2 &&
                            static_cast<uint8_t>(short_pattern[1]) == second;
    if (!same_trail || !is_sjis_pair(first, second)) return PatternFirst::kNoPair;
  } else if (!first_byte_fits(list, i, first)) {
    return PatternFirst::kNeedsLead;
  }
  // Written only on success; any refusal leaves the caller's byte untouched.
  byte = first;
  return PatternFirst::kUsable;
}

std::string pattern_first_reason(PatternFirst why, int code_page) {
  switch (why) {
    case PatternFirst::kWildcard:
      return "is a wildcard";
    case PatternFirst::kNotInCodePage:
      return "is not in code page " + std::to_string(code_page);
    case PatternFirst::kBeginsNoName:
      return "begins no short name";
    case PatternFirst::kNoPair:
      return "makes no Shift-JIS character with the name's second byte";
    case PatternFirst::kNeedsLead:
      return "is no Shift-JIS lead byte, which the name's second byte needs";
    // No refusal to word, so the result is an empty string.
    case PatternFirst::kUsable:
      break;
  }
  return {};
}

}  // namespace zelk
