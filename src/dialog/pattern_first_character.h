#pragma once
// The first character a name pattern gives a deleted entry in a batch
// (--all), and why it cannot give it: a wildcard, a character the code page
// lacks or that begins no short name, or bytes that make no character with
// the entry's second byte.

#include <cstdint>
#include <string>

#include "volume/directory.h"

namespace zelk {

enum class PatternFirst {
  kUsable,
  // The pattern's own: the same for every entry it matches.
  kWildcard,
  kNotInCodePage,
  kBeginsNoName,
  // The entry's: its second byte decides.
  kNoPair,     // a Shift-JIS lead byte that the second byte does not end
  kNeedsLead,  // the second byte is a trail byte only: a lead byte must come
};

// Whether short_pattern's first character can be the first byte of entry
// i; byte gets that byte (upper case) when it can.
PatternFirst pattern_first_character(const DirectoryList& list, uint32_t i,
                                     const std::string& short_pattern,
                                     bool single_byte_page, uint8_t& byte);

inline bool is_the_patterns(PatternFirst why) {
  return why == PatternFirst::kWildcard ||
         why == PatternFirst::kNotInCodePage ||
         why == PatternFirst::kBeginsNoName;
}

// The reason as the batch says it, after the character: "is a wildcard",
// "is not in code page 932"...
std::string pattern_first_reason(PatternFirst why, int code_page);

}  // namespace zelk
