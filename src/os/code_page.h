#pragma once
// The code page of the short names: 932 (Shift-JIS, the program's own
// charset, where bytes go as they are) or a single-byte one such as 437,
// 850 or 852, whose 256 characters are read from iconv once at start and
// then converted without it.

#include <array>
#include <string>
#include <string_view>

namespace zelk {

struct CodePage {
  int number = 932;
  std::array<char16_t, 256> chars{};  // single-byte code pages only

  bool single_byte() const { return number != 932; }
};

// The code page's characters through iconv ("CP<number>"); false when
// iconv does not know it or it is no single-byte code page, and false with
// refusal set for one that short names cannot use (not ASCII in its first
// half, or stateful).
bool load_code_page(int number, CodePage& page,
                    std::string* refusal = nullptr);
// Why the loaded characters of code page number cannot serve short names;
// empty when they can.
std::string code_page_refusal(const CodePage& page, bool holds_back,
                              int number);

// The characters of short-name bytes.
std::u16string code_page_to_utf16(const CodePage& page, std::string_view bytes);
// The bytes of a text; a character the code page lacks becomes 7Fh, which
// no short name holds.
std::string utf16_to_code_page(const CodePage& page, std::u16string_view text);

}  // namespace zelk
