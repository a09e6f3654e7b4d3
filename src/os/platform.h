#pragma once
// The one seam to the operating system: the images and devices opened for
// --image, keys, the console and the screen, the locale, signals and the
// shell. Every such call of ZELK goes through the Platform that is current;
// a Linux one serves the real program, a fake one serves the tests.

#include <cstddef>
#include <cstdint>
#include <string>


#include "os/output_files.h"

namespace zelk {

// Result of a disk transfer or flush: kTransferOk (0, as a VolumeStore's
// success), or an error code.
inline constexpr int kTransferOk = 0;
// Error codes the platform reports: the disk error table's numbering 1..255,
// but for write protection, which that table numbers 0 (the success here).
inline constexpr int kWriteProtected = 0x100;
inline constexpr int kSectorNotFound = 8;
inline constexpr int kWriteFault = 10;
inline constexpr int kReadFault = 11;

class Platform {
 public:
  virtual ~Platform() = default;

  // A break or a failed output that came meanwhile ends the program from
  // here; called between disk transfers.
  virtual void poll_breaks() {}
  // A message of the run's own on standard error, after the output.
  virtual void error_message(const std::string& text) = 0;

  // The locale names Japan (ja_JP...): the help and the dump speak it.
  virtual bool japanese_locale() = 0;
  // The locale's charset is UTF-8: arguments arrive in it and long names
  // are written in it.
  virtual bool utf8_locale() { return false; }
  // Colour sequences are wanted: no non-empty NO_COLOR, TERM not "dumb".
  virtual bool colour_wanted() { return true; }

  // Keys. Both reading calls end the program when input has ended.
  virtual std::string read_line() = 0;     // at most 127 bytes, no CR
  virtual uint8_t read_key() = 0;          // one key code, no echo
  virtual bool key_waiting() = 0;          // neither waits nor consumes

  // Output. write_console is the standard output (the console stream);
  // put_char_direct is the screen, never the standard output.
  virtual void write_console(const char* text, size_t length) = 0;
  virtual void put_char_direct(uint8_t byte) = 0;
  // One whole UTF-8 character of disk data to the screen, on a UTF-8
  // locale; a character the terminal cannot show becomes "?".
  virtual void put_utf8_direct(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      put_char_direct(static_cast<uint8_t>(text[i]));
    }
  }
  // UTF-8 text to the standard output (long names, free of control codes
  // already): as it is on a UTF-8 locale, else "?" for each character
  // outside ASCII, so that another charset's terminal shows no mojibake.
  virtual void write_console_utf8(const char* text, size_t length);
  virtual bool console_is_terminal() = 0;
  virtual bool screen_is_terminal() = 0;
  virtual int screen_columns() = 0;        // 80 when it cannot be known

  // The host's folders and files, where a copy-out puts what it recovers.
  virtual OutputFiles& output_files() = 0;

  // The command interpreter, for the manual mode's escape.
  virtual void shell_escape() = 0;

  // Memory: the address of a freshly allocated 1-byte probe block (0 when
  // even that fails), and whether an allocation of this size must fail.
  virtual uintptr_t allocation_probe() = 0;
  virtual bool refuse_allocation(size_t bytes) {
    (void)bytes;
    return false;
  }
  // A large block about to be filled at once: its pages may be made ready
  // in one go rather than faulted in one by one.
  virtual void prepare_block(uint8_t* block, size_t bytes) {
    (void)block;
    (void)bytes;
  }

  // Between hold and release, the break key and termination signals wait.
  virtual void hold_breaks() {}
  virtual void release_breaks() {}
};

inline constexpr int kCountryJapan = 81;
inline constexpr int kCountryDefault = 1;
// 81 when the first set of LC_ALL, LC_CTYPE and LANG names Japan (ja_JP),
// else 1. Null or empty values count as unset.
int country_from_locale(const char* lc_all, const char* lc_ctype,
                        const char* lang);

// The platform in force; set by the entry point or a test.
Platform& platform();
// The same, or null while none is (code that also runs without one).
Platform* platform_if_any();

// Makes a platform current for its lifetime, restoring the one before.
class PlatformScope {
 public:
  explicit PlatformScope(Platform& p);
  ~PlatformScope();
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

 private:
  Platform* previous_;
};

// Holds breaks for the lifetime of the object (a write that must finish).
class BreakHold {
 public:
  BreakHold() { platform().hold_breaks(); }
  // A break that came meanwhile ends the program from here, unless another
  // end is already on its way out.
  ~BreakHold() noexcept(false) { platform().release_breaks(); }
  BreakHold(const BreakHold&) = delete;
  BreakHold& operator=(const BreakHold&) = delete;
};

}  // namespace zelk
