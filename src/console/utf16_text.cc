/*
 * Converts long names between UTF-8 and UTF-16, makes them fit to display, and compares them
 * without case. UTF-16 input is first split by code_points, so the display, folding and matching
 * code sees whole characters and not surrogate halves. Equality and wildcard matching both rest on
 * fold_case, so a change there alters which names match as well as what lower_case returns.
 */
#include "console/utf16_text.h"

#include <cstdint>
#include <vector>

#include "os/utf8.h"

namespace zelk {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// The code points of the text; an unpaired surrogate stands for itself.
std::vector<char32_t> code_points(std::u16string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() &&
        is_low_surrogate(text[i + 1])) {
      // Each half carries 10 bits: D83Dh DE00h gives 10000h + (3Dh << 10) + 200h = 1F600h.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::string to_utf8(std::u16string_view text, bool for_display) {
  std::string out;
  for (char32_t c : code_points(text)) {
    if (is_high_surrogate(c) || is_low_surrogate(c)) c = 0xFFFD;
    if (for_display && is_hidden_or_control(c)) c = '?';
    append_utf8(c, out);
  }
  return out;
}

}  // namespace

bool utf8_to_utf16(std::string_view utf8, std::u16string& out) {
  std::u16string result;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (b < 0x80) {
      length = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
      least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // fails instead of reading past it.
    if (i + length > utf8.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A value below least was spelled with more bytes than it needs: E0 80 80 decodes to 0, under
    // 800h, and is refused. The upper limit is still needed for lead byte F4h, since F4 90 80 80
    // gives 110000h.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    append_utf16(cp, result);
    i += length;
  }
  // Assigned only once the whole input has passed, which keeps out untouched on each failing
  // return.
  out = std::move(result);
  return true;
}

bool is_hidden_or_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool replace_hidden_characters(std::string& utf8, char replacement) {
  std::u16string wide;
  if (!utf8_to_utf16(utf8, wide)) return false;
  std::string out;
  for (char32_t c : code_points(wide)) {
    if (is_hidden_or_control(c)) {
      out += replacement;
    } else {
      append_utf8(c, out);
    }
  }
  utf8 = std::move(out);
  return true;
}

std::string utf16_to_utf8(std::u16string_view text) {
  return to_utf8(text, false);
}

std::string utf16_to_display_utf8(std::u16string_view text) {
  return to_utf8(text, true);
}

char32_t fold_case(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs: upper case first, except in the two runs where
  // the pairs start at an odd code point.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
      c != 0x149 && c != 0x17F) {
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179);
    // Here the upper-case letter is the odd one: 13Ah folds to 139h, and 139h stays. In the other
    // runs clearing the low bit does it: 101h folds to 100h.
    if (odd_pairs) return (c & 1) == 0 ? c - 1 : c;
    return c & ~char32_t{1};
  }
  // Has to come before the Greek range below, which would turn 3C2h into 3A2h instead of the sigma
  // that 3C3h folds to.
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if ((c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x44F) ||
      (c >= 0xFF41 && c <= 0xFF5A)) {
    return c - 0x20;
  }
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

char32_t lower_case(char32_t c) {
  // The inverse of fold_case: the one letter of the ranges it raises to c.
  if (fold_case(c) != c) return c;
  // One distance for each rule of fold_case, and FFh for 178h. A candidate counts only if it folds
  // back to c, so a digit or sign finds none and is returned as it is. A new range in fold_case
  // needs its distance added here.
  const char32_t candidates[] = {c + 0x20, c + 1, c + 0x50, 0xFF};
  for (const char32_t lower : candidates) {
    if (lower != c && fold_case(lower) == c) return lower;
  }
  return c;
}

bool equal_without_case(std::u16string_view a, std::u16string_view b) {
  return folded(a) == folded(b);
}

std::u32string folded(std::u16string_view text) {
  std::u32string out;
  for (char32_t c : code_points(text)) out += fold_case(c);
  return out;
}

bool wildcard_match(std::u16string_view pattern, std::u16string_view name) {
  const std::vector<char32_t> p = code_points(pattern);
  const std::vector<char32_t> n = code_points(name);
  // The usual backtracking over the last "*": linear in most names,
  // quadratic at worst, and names hold 255 characters at most.
  size_t pi = 0;
  size_t ni = 0;
  // p.size() means that no "*" has been met yet.
  size_t star = p.size();
  size_t star_name = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_name = ni;
    } else if (pi < p.size() &&
               (p[pi] == '?' || fold_case(p[pi]) == fold_case(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != p.size()) {
      // On a mismatch the last "*" takes one more character and matching resumes right after it.
      // With "*ab" and "aab", the b fails at the second a, the star takes the first a, and "ab"
      // then matches the rest.
      pi = star + 1;
      ni = ++star_name;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up, so what remains of the pattern may only be stars, each standing for an
  // empty run.
  return pi == p.size();
}

}  // namespace zelk
