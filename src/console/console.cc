#include <algorithm>
#include <cstring>

#include "console/format_ring.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

Settings settings;
ConsoleStream console;
HighlightStream highlight;

namespace {
char ring[kFormatRingBytes];
int ring_cursor = 0;

bool is_control(uint8_t b) { return b < 0x20 || b == 0x7F; }
}  // namespace

char* ring_reserve(int width) {
  if (ring_cursor + width >= kFormatRingBytes) ring_cursor = 0;
  char* place = ring + ring_cursor;
  place[width] = '\0';
  ring_cursor += width + 1;
  return place;
}

void reset_format_ring() { ring_cursor = 0; }
const char* format_ring_base() { return ring; }

const char* text_field(const char* text, int width) {
  int length = static_cast<int>(std::strlen(text));
  if (length > width) return text;
  char* out = ring_reserve(width);
  std::memcpy(out, text, static_cast<size_t>(length));
  std::memset(out + length, ' ', static_cast<size_t>(width - length));
  return out;
}

const char* hex_field(uint32_t value, int width) {
  static const char digits[] = "0123456789ABCDEF";
  char* out = ring_reserve(width);
  unsigned v = value;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = digits[v & 15];
    v >>= 4;
  }
  return out;
}

const char* zero_field(uint16_t value, int width) {
  char* out = ring_reserve(width);
  unsigned v = value;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out;
}

const char* number_field(uint32_t value, int width) {
  int digits = 0;
  for (uint32_t v = value; digits == 0 || v != 0; v /= 10) ++digits;
  int w = width > digits ? width : digits;
  char* out = ring_reserve(w);
  uint32_t v = value;
  for (int i = w - 1; i >= w - digits; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  std::memset(out, ' ', static_cast<size_t>(w - digits));
  return out;
}

ConsoleStream& ConsoleStream::write(const char* bytes, size_t length) {
  platform().write_console(bytes, length);
  return *this;
}

ConsoleStream& ConsoleStream::operator<<(const char* text) {
  return write(text, std::strlen(text));
}

ConsoleStream& ConsoleStream::operator<<(const std::string& text) {
  return write(text.data(), text.size());
}

ConsoleStream& ConsoleStream::operator<<(uint16_t value) {
  return *this << number_field(value, 0);
}

ConsoleStream& ConsoleStream::operator<<(uint32_t value) {
  return *this << number_field(value, 0);
}

ConsoleStream& ConsoleStream::write_data(const char* bytes, size_t length) {
  if (!platform().console_is_terminal()) return write(bytes, length);
  char masked[256];
  while (length > 0) {
    const size_t n = std::min(length, sizeof masked);
    std::memcpy(masked, bytes, n);
    mask_data(masked, n);
    write(masked, n);
    bytes += n;
    length -= n;
  }
  return *this;
}

ConsoleStream& ConsoleStream::write_data(const char* text) {
  return write_data(text, std::strlen(text));
}

ConsoleStream& ConsoleStream::write_long_name(std::u16string_view name) {
  const std::string text = utf16_to_display_utf8(name);
  platform().write_console_utf8(text.data(), text.size());
  return *this;
}

ConsoleStream& ConsoleStream::write_utf8_data(std::string_view text) {
  std::u16string wide;
  // Bytes that are no UTF-8 are no long name: they go out as disk data.
  if (!utf8_to_utf16(text, wide)) return write_data(text.data(), text.size());
  return write_long_name(wide);
}

const char* colour_start() {
  return platform().colour_wanted() ? "\x1b[33m" : "";
}
const char* colour_end() { return platform().colour_wanted() ? "\x1b[m" : ""; }

void ConsoleStream::mask_data(char* bytes, size_t length) {
  if (!platform().console_is_terminal()) return;
  for (size_t i = 0; i < length; ++i) {
    if (is_control(static_cast<uint8_t>(bytes[i]))) bytes[i] = '?';
  }
}

ConsoleBlock::~ConsoleBlock() { flush(); }

char* ConsoleBlock::reserve(size_t n) {
  if (used_ + n > kBlockBytes) flush();
  return bytes_ + used_;
}

void ConsoleBlock::flush() {
  if (used_ == 0) return;
  console.write(bytes_, used_);
  used_ = 0;
}

HighlightStream& HighlightStream::operator<<(const char* text) {
  console << colour_start() << text << colour_end();
  return *this;
}

void put_char_direct(uint8_t byte) { platform().put_char_direct(byte); }

void put_data_direct(uint8_t byte) {
  if (is_control(byte) && platform().screen_is_terminal()) byte = '?';
  platform().put_char_direct(byte);
}

void put_text_direct(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') put_char_direct('\r');
    put_char_direct(static_cast<uint8_t>(*text));
  }
}

uint8_t read_key() { return platform().read_key(); }
bool key_waiting() { return platform().key_waiting(); }

char wait_choice(const char* set) {
  for (;;) {
    uint8_t key = read_key();
    if (key >= 'A' && key <= 'Z') key = static_cast<uint8_t>(key - 'A' + 'a');
    if (key == 0 || std::strchr(set, key) == nullptr) continue;
    put_char_direct(key);
    return static_cast<char>(key);
  }
}

char ask_choice(const char* set) {
  char key = wait_choice(set);
  console << "\n";
  return key;
}

void fatal_error(const char* message) {
  put_text_direct("Error: ");
  put_text_direct(message);
  put_text_direct("\n");
  throw ProgramExit{1};
}

void chain_failure(const char* reason) { throw ChainFailure{{1}, reason}; }

}  // namespace zelk
