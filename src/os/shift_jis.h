#pragma once
// The Shift-JIS byte rules, the one place every part of ZELK takes them
// from. The program's own rule (the classifier, the path parser, the dialog,
// the views, short names) counts lead bytes 81h-9Fh and E0h-F0h, as DOS did
// for Japan; the terminal side decodes CP932, whose lead bytes go on to FCh
// (the user-defined and IBM extension rows), so that such a pair coming from
// the keyboard or going to the screen stays one character.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

inline constexpr uint8_t kSjisLeadFirst = 0x81;
inline constexpr uint8_t kSjisLeadLast = 0x9F;
inline constexpr uint8_t kSjisExtendedLeadFirst = 0xE0;
inline constexpr uint8_t kSjisExtendedLeadLast = 0xF0;
inline constexpr uint8_t kCp932LeadLast = 0xFC;
inline constexpr uint8_t kSjisTrailFirst = 0x40;
inline constexpr uint8_t kSjisTrailLast = 0xFC;

constexpr bool is_sjis_extended_lead_byte(uint8_t b) {
  return b >= kSjisExtendedLeadFirst && b <= kSjisExtendedLeadLast;
}
constexpr bool is_sjis_lead_byte(uint8_t b) {
  return (b >= kSjisLeadFirst && b <= kSjisLeadLast) ||
         is_sjis_extended_lead_byte(b);
}
constexpr bool is_sjis_trail_byte(uint8_t b) {
  return b >= kSjisTrailFirst && b <= kSjisTrailLast && b != 0x7F;
}
// A Shift-JIS double-byte character starts with this byte pair.
constexpr bool is_sjis_pair(uint8_t lead, uint8_t trail) {
  return is_sjis_lead_byte(lead) && is_sjis_trail_byte(trail);
}

constexpr bool is_cp932_lead_byte(uint8_t b) {
  return (b >= kSjisLeadFirst && b <= kSjisLeadLast) ||
         (b >= kSjisExtendedLeadFirst && b <= kCp932LeadLast);
}
constexpr bool is_cp932_trail_byte(uint8_t b) { return is_sjis_trail_byte(b); }

// Double-byte codes the program counts as one screen column (8540h..869Eh,
// half-width graphics on the machines the texts were written for).
constexpr bool is_one_column_pair(uint8_t lead, uint8_t trail) {
  const unsigned code = lead * 256u + trail;
  return code >= 0x8540 && code <= 0x869E;
}

// The bytes of the character at i of a text: 2 for a pair, else 1.
constexpr size_t sjis_character_bytes(std::string_view text, size_t i) {
  return i + 1 < text.size() &&
                 is_sjis_pair(static_cast<uint8_t>(text[i]),
                              static_cast<uint8_t>(text[i + 1]))
             ? 2
             : 1;
}

// Where the next path separator ("\" or "/") from i lies, passing over
// pairs, whose trail byte may be 5Ch; npos when there is none.
constexpr size_t sjis_find_separator(std::string_view text, size_t i = 0) {
  for (; i < text.size(); i += sjis_character_bytes(text, i)) {
    if (text[i] == '\\' || text[i] == '/') return i;
  }
  return std::string_view::npos;
}

// The last path separator of the text that is no trail byte; npos when none.
constexpr size_t sjis_find_last_separator(std::string_view text) {
  size_t last = std::string_view::npos;
  for (size_t i = sjis_find_separator(text); i != std::string_view::npos;
       i = sjis_find_separator(text, i + 1)) {
    last = i;
  }
  return last;
}

}  // namespace zelk
