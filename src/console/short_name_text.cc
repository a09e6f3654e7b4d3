/*
 * Decodes short-name bytes to UTF-16 by the run's code page. short_bytes_to_utf16 sends a
 * single-byte page to code_page_to_utf16 and treats the rest as code page 932, where
 * cp932_to_utf16 takes one or two bytes per character and append_code_point stores each result.
 */
#include "console/short_name_text.h"

#include <cstdint>

#include "os/cp932.h"
#include "os/shift_jis.h"

namespace zelk {

namespace {

void append_code_point(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

}  // namespace

std::u16string cp932_to_utf16(std::string_view bytes, Cp932Codec& codec,
                              char32_t unknown) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    char32_t cp = unknown;
    if (b < 0x80) {
      cp = b;
    } else if (is_cp932_lead_byte(b) && i + 1 < bytes.size() &&
               is_cp932_trail_byte(static_cast<uint8_t>(bytes[i + 1]))) {
      const uint8_t pair[2] = {b, static_cast<uint8_t>(bytes[i + 1])};
      // A well-formed pair is consumed whole even when the codec has no character for it, giving
      // one unknown, not two.
      if (!codec.to_unicode(pair, 2, cp)) cp = unknown;
      ++i;
    } else if (!codec.to_unicode(&b, 1, cp)) {
      cp = unknown;
    }
    append_code_point(out, cp);
  }
  return out;
}

std::u16string short_bytes_to_utf16(const CodePage& page,
                                    std::string_view bytes) {
  if (page.single_byte()) return code_page_to_utf16(page, bytes);
  Cp932Codec codec;
  return cp932_to_utf16(bytes, codec, 0xFFFD);
}

}  // namespace zelk
