#pragma once
// Single characters between CP932 (Shift-JIS, the program's text encoding)
// and Unicode, through glibc's iconv; the key decoder, the terminal display
// and the conversion of file arguments use it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/shift_jis.h"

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
  void* to_cp932_ = nullptr;    // iconv_t, null until first used
  void* from_cp932_ = nullptr;  // iconv_t, null until first used
};

}  // namespace zelk
