#include "os/code_page.h"

#include <cerrno>
#include <iconv.h>

#include <string>


namespace zelk {

bool load_code_page(int number, CodePage& page, std::string* refusal) {
  if (number <= 0 || number == 932) return false;
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool single = true;
  bool holds_back = false;
  for (int b = 0; b < 256 && single; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* in_p = &in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    if (r == static_cast<size_t>(-1) || in_left != 0) {
      // A byte that starts a longer character: no single-byte code page.
      single = errno != EINVAL;
      page.chars[static_cast<size_t>(b)] = u'?';
      continue;
    }
    // A stateful converter keeps a character back to combine it with the
    // next (CP1258): no character per byte.
    if (sizeof out - out_left == 0) holds_back = true;
    if (sizeof out - out_left == 2) {
      page.chars[static_cast<size_t>(b)] = static_cast<char16_t>(
          static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
    } else {
      page.chars[static_cast<size_t>(b)] = u'?';
    }
  }
  iconv_close(cd);
  if (!single) return false;
  const std::string refused = code_page_refusal(page, holds_back, number);
  if (!refused.empty()) {
    if (refusal != nullptr) *refusal = refused;
    return false;
  }
  page.number = number;
  return true;
}

std::string code_page_refusal(const CodePage& page, bool holds_back,
                              int number) {
  const std::string name = "code page " + std::to_string(number);
  if (holds_back) {
    return name + " is stateful (it holds characters back to combine them); "
                  "short names need one character per byte";
  }
  // Paths, patterns and the names DOS writes are ASCII: a code page that
  // moves them (EBCDIC) would match no name at all.
  for (int b = 0x20; b < 0x7F; ++b) {
    if (page.chars[static_cast<size_t>(b)] != static_cast<char16_t>(b)) {
      return name + " is not ASCII in its bytes 20h-7Eh; short names need a "
                    "code page whose first half is ASCII";
    }
  }
  return {};
}

std::u16string code_page_to_utf16(const CodePage& page, std::string_view bytes) {
  std::u16string out;
  for (const char c : bytes) out += page.chars[static_cast<uint8_t>(c)];
  return out;
}

// The lowest matching byte from 20h up wins; a character without one becomes 7Fh, and a surrogate
// pair becomes two.
std::string utf16_to_code_page(const CodePage& page, std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    char byte = 0x7F;
    for (int b = 0x20; b < 256; ++b) {
      if (page.chars[static_cast<size_t>(b)] == c && b != 0x7F) {
        byte = static_cast<char>(b);
        break;
      }
    }
    out += byte;
  }
  return out;
}

}  // namespace zelk
