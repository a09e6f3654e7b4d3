#include "volume/written_short_name.h"

#include "console/utf16_text.h"
#include "os/cp932.h"
#include "os/shift_jis.h"
#include "volume/short_entry.h"

namespace zelk {

namespace {

constexpr uint32_t kEntryCaseFlags = 12;
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExtension = 0x10;

// The byte of a single-byte code page for the lower case of byte b's
// letter; b when the page has none.
uint8_t lower_byte(const CodePage& page, uint8_t b) {
  const char32_t lower = lower_case(page.chars[b]);
  if (lower == page.chars[b]) return b;
  for (int x = 0x80; x < 0x100; ++x) {
    if (page.chars[static_cast<size_t>(x)] == lower) return static_cast<uint8_t>(x);
  }
  return b;
}

// A Shift-JIS pair in lower case (a full-width, Greek or Cyrillic letter),
// when CP932 has that letter.
void lower_pair(char* pair) {
  thread_local Cp932Codec codec;
  const uint8_t bytes[2] = {static_cast<uint8_t>(pair[0]),
                            static_cast<uint8_t>(pair[1])};
  char32_t c = 0;
  if (!codec.to_unicode(bytes, 2, c)) return;
  const char32_t lower = lower_case(c);
  if (lower == c) return;
  const std::string out = codec.from_unicode(lower);
  if (out.size() != 2) return;
  pair[0] = out[0];
  pair[1] = out[1];
}

}  // namespace

std::string short_name_as_written(const DirectoryList& list, uint32_t i,
                                  const CodePage& page) {
  std::string name = format_entry_name(list, i);
  if (name.empty()) return name;
  // The first byte is settled before the case: the deleted mark E5h is a
  // Shift-JIS lead byte, and the letter after it no trail byte.
  const auto first = static_cast<uint8_t>(name[0]);
  if (first == kDeletedMark) {
    name[0] = '_';
  } else {
    name[0] = static_cast<char>(real_first_byte(first));
  }
  const uint8_t flags = entry_bytes(list, i)[kEntryCaseFlags];
  if ((flags & (kLowerBase | kLowerExtension)) == 0) return name;
  const size_t dot = name.find('.');
  for (size_t k = 0; k < name.size(); ++k) {
    const auto b = static_cast<uint8_t>(name[k]);
    const bool in_base = dot == std::string::npos || k < dot;
    const bool lower = (flags & (in_base ? kLowerBase : kLowerExtension)) != 0;
    if (!page.single_byte() && k + 1 < name.size() &&
        is_sjis_pair(b, static_cast<uint8_t>(name[k + 1]))) {
      if (lower) lower_pair(&name[k]);
      ++k;
    } else if (!lower) {
      continue;
    } else if (b >= 'A' && b <= 'Z') {
      name[k] = static_cast<char>(b - 'A' + 'a');
    } else if (b >= 0x80 && page.single_byte()) {
      name[k] = static_cast<char>(lower_byte(page, b));
    }
  }
  return name;
}

}  // namespace zelk
