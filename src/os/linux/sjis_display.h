#pragma once
// The program's output rendered for a terminal, as the DOS ANSI driver
// showed it: "\x1b[2J" also homes the cursor, a cursor move by 0 lines or
// columns moves nothing, and (on a UTF-8 terminal) Shift-JIS text becomes
// UTF-8, each character padded to the columns the program counts for it.
// A file or a pipe on a UTF-8 locale gets the UTF-8 text alone.
// Bytes 80h-9Fh never reach a terminal alone, where they could act as the
// 8-bit controls CSI, OSC or ST: only inside a Shift-JIS pair, on a
// Shift-JIS terminal. Streaming: a character or sequence may be cut
// anywhere between writes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/cp932.h"

namespace zelk {

// What the terminal's locale makes of bytes from 80h on.
enum class TerminalCharset {
  kUtf8,      // Shift-JIS text is turned into UTF-8
  kShiftJis,  // Shift-JIS pairs pass unchanged
  kOther,     // bytes pass unchanged, but for 80h-9Fh
};

class SjisDisplay {
 public:
  // Output that is no terminal (a file or a pipe on a UTF-8 locale) gets
  // the characters only: its escape sequences pass as they are.
  explicit SjisDisplay(TerminalCharset charset, bool terminal = true);

  // Appends the rendering of the bytes to out.
  void write(const uint8_t* bytes, size_t length, std::string& out);
  void write(const std::string& bytes, std::string& out) {
    write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  // Renders what is held (an unfinished character or sequence) as it stands.
  void finish(std::string& out);
  // UTF-8 text that is no Shift-JIS (a long name): what is held first, then
  // each character as it is, or "?" when the terminal has no width for it.
  void write_utf8(const char* text, size_t length, std::string& out);

  // The columns a terminal gives the code point (wcwidth in a UTF-8 locale);
  // -1 when it has none.
  static int terminal_width(char32_t code_point);

 private:
  void ground(uint8_t byte, std::string& out);
  void pair(uint8_t lead, uint8_t trail, std::string& out);
  void character(const uint8_t* bytes, size_t length, int columns,
                 std::string& out);
  void sequence_done(std::string& out);

  TerminalCharset charset_;
  bool terminal_;
  uint8_t lead_ = 0;    // a Shift-JIS lead byte waiting for its trail byte
  std::string escape_;  // an escape sequence not finished yet
  Cp932Codec codec_;
};

}  // namespace zelk
