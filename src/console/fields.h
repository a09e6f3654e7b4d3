#pragma once
// Field formatters: numbers and names as fixed-width text for the console's
// lines. Each result is a value of its own that the streams print, so a
// line can be built from several fields in one statement.

#include <cstdint>
#include <string>
#include <utility>

namespace zelk {

class Field {
 public:
  explicit Field(std::string text) : text_(std::move(text)) {}
  const char* c_str() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// text padded with spaces to width; a longer text is given whole.
Field text_field(const char* text, int width);
// exactly width upper-case hex digits of the low width nibbles.
Field hex_field(uint32_t value, int width);
// exactly width decimal digits of value modulo 10^width.
Field zero_field(uint16_t value, int width);
// decimal digits right-aligned in at least width characters, never cut.
Field number_field(uint32_t value, int width);

}  // namespace zelk
