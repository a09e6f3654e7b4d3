#pragma once
// Single characters between CP932 (Shift-JIS, the program's text encoding)
// and Unicode, through glibc's iconv; the key decoder and the terminal
// display use it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk {

class Cp932Codec {
 public:
  Cp932Codec();
  ~Cp932Codec();
  Cp932Codec(const Cp932Codec&) = delete;
  Cp932Codec& operator=(const Cp932Codec&) = delete;

  // The CP932 bytes (one or two) of a code point; empty when it has none.
  std::string from_unicode(char32_t code_point);
  // The code point of one CP932 character of one or two bytes; false when
  // the bytes have no meaning in CP932.
  bool to_unicode(const uint8_t* bytes, size_t length, char32_t& code_point);

 private:
  void* to_cp932_;    // iconv_t
  void* from_cp932_;  // iconv_t
};

inline bool is_cp932_lead_byte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool is_cp932_trail_byte(uint8_t b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Double-byte codes the program counts as one screen column (8540h..869Eh,
// half-width graphics on the machines the texts were written for).
inline bool is_one_column_pair(uint8_t lead, uint8_t trail) {
  unsigned code = lead * 256u + trail;
  return code >= 0x8540 && code <= 0x869E;
}

}  // namespace zelk
