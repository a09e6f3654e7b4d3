/*
 * Formats numbers and names as fixed-width fields, and carries all console output and key input to
 * the platform layer. Stream output funnels through ConsoleStream::write, except long names, which
 * go out by the platform's UTF-8 call; prompts and fatal errors are put byte by byte instead. Text
 * taken from the disk passes through a mask first, so its control bytes cannot steer a terminal.
 * ConsoleBlock gathers output in its own buffer and hands it to the shared console stream, so text
 * written straight to console meanwhile appears ahead of what the block still holds.
 */
#include <algorithm>
#include <cstring>

#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

ConsoleStream console;
HighlightStream highlight;

namespace {
// Bytes from 0x80 up do not count as control, so multi-byte characters pass the mask whole.
bool is_control(uint8_t b) { return b < 0x20 || b == 0x7F; }
}  // namespace

Field text_field(const char* text, int width) {
  std::string out = text;
  if (static_cast<int>(out.size()) < width) {
    out.append(static_cast<size_t>(width) - out.size(), ' ');
  }
  return Field(std::move(out));
}

Field hex_field(uint32_t value, int width) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(static_cast<size_t>(width), '0');
  unsigned v = value;
  // Filled from the right, so high digits that do not fit are dropped: 0x1A2B at width 2 gives
  // "2B".
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = digits[v & 15];
    v >>= 4;
  }
  return Field(std::move(out));
}

Field zero_field(uint16_t value, int width) {
  std::string out(static_cast<size_t>(width), '0');
  unsigned v = value;
  // 7 at width 3 gives "007", and 1234 at width 2 gives "34".
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return Field(std::move(out));
}

Field number_field(uint32_t value, int width) {
  std::string out = std::to_string(value);
  if (static_cast<int>(out.size()) < width) {
    out.insert(0, static_cast<size_t>(width) - out.size(), ' ');
  }
  return Field(std::move(out));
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
  // The caller's bytes are const, so they are masked in a copy, piece by piece: 600 bytes go out
  // as 256, 256 and 88.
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

// Redirected too: a line that goes through "| cat" or a pager reaches a
// terminal all the same.
void ConsoleStream::mask_data(char* bytes, size_t length) {
  // Without a branch per byte: a listing masks every name it shows.
  for (size_t i = 0; i < length; ++i) {
    // Newlines and tabs become '?' too, and the length never changes, so columns stay aligned.
    bytes[i] = is_control(static_cast<uint8_t>(bytes[i])) ? '?' : bytes[i];
  }
}

ConsoleBlock::~ConsoleBlock() { flush(); }

// Makes room for n bytes, at most kBlockBytes, without counting them in used_. Making room may
// move the buffered bytes, so a pointer from an earlier call no longer holds.
char* ConsoleBlock::reserve(size_t n) {
  if (used_ + n > kBlockBytes) {
    // Only whole pieces are written and the rest moves to the front. With less than one piece
    // held, whole is 0 and the flush below makes the room.
    const size_t whole = used_ / kPieceBytes * kPieceBytes;
    console.write(bytes_, whole);
    std::memmove(bytes_, bytes_ + whole, used_ - whole);
    used_ -= whole;
    if (used_ + n > kBlockBytes) flush();
  }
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
  // Unlike mask_data, this leaves the byte as it is when the screen is no terminal.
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
    // strchr also finds the terminating NUL, so key 0 must be ruled out first. Keys are lowered
    // before this, so a capital letter in set could never match.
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
  // Thrown rather than exiting here, so destructors run on the way to the handler.
  throw ProgramExit{1};
}

// Prints nothing itself: the reason travels in the exception.
void chain_failure(const char* reason) { throw ChainFailure{{1}, reason}; }

}  // namespace zelk
