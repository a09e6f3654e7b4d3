#pragma once
// The two output streams: console (the standard output) and highlight
// (yellow prompts on top of console), and a block writer on console for long
// listings; the direct screen output that no redirection reaches; and key
// input. Writes chain: each returns its stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

class ConsoleStream {
 public:
  ConsoleStream& operator<<(const char* text);
  ConsoleStream& operator<<(const std::string& text);
  // Numbers go out as number_field of width 0, always unsigned.
  ConsoleStream& operator<<(uint16_t value);
  ConsoleStream& operator<<(uint32_t value);
  // Spell out the width at the call site: a plain int is ambiguous here.
  ConsoleStream& operator<<(int value) = delete;
  ConsoleStream& write(const char* bytes, size_t length);
  // Bytes taken from the disk (names, cluster contents): control bytes
  // show as "?", redirected too, so that disk data never drives a terminal.
  ConsoleStream& write_data(const char* bytes, size_t length);
  ConsoleStream& write_data(const char* text);
  // The same, in place, for data gathered with other text before one write.
  void mask_data(char* bytes, size_t length);
  // A long name from the disk: UTF-8 on a UTF-8 locale, else "?" for each
  // character outside ASCII; control codes always "?".
  ConsoleStream& write_long_name(std::u16string_view name);
  // UTF-8 text made of a long name (a path it went into), shown the same
  // way.
  ConsoleStream& write_utf8_data(std::string_view text);
};

// Console output gathered in blocks and written one block at a time, for
// listings long enough that a write per field would dominate. Holds its
// bytes until it is full, flushed or destroyed: nothing else may write to
// the console meanwhile.
class ConsoleBlock {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;
  // A full block writes whole pieces and keeps the rest, so that the
  // standard output takes its bytes as they are, without a copy.
  static constexpr size_t kPieceBytes = 4096;

  ConsoleBlock() = default;
  ~ConsoleBlock();
  ConsoleBlock(const ConsoleBlock&) = delete;
  ConsoleBlock& operator=(const ConsoleBlock&) = delete;

  // Room for n bytes (at most kBlockBytes - kPieceBytes) at the end; commit
  // the bytes used.
  char* reserve(size_t n);
  void commit(size_t n) { used_ += n; }
  void flush();

 private:
  char bytes_[kBlockBytes];
  size_t used_ = 0;
};

class HighlightStream {
 public:
  // colour_start(), the text, colour_end() to console.
  HighlightStream& operator<<(const char* text);
};

// "\x1b[33m" and "\x1b[m", or nothing where the user asked for no colour.
const char* colour_start();
const char* colour_end();

extern ConsoleStream console;
extern HighlightStream highlight;

// One byte to the screen, bypassing the standard output.
void put_char_direct(uint8_t byte);
// A byte of disk data to the screen: control bytes become "?" on a terminal.
void put_data_direct(uint8_t byte);
// Each byte with put_char_direct, a CR before each LF.
void put_text_direct(const char* text);

uint8_t read_key();
bool key_waiting();

}  // namespace zelk
