#pragma once
// Standard input as the keyboard of DOS: a terminal goes into raw mode at
// the first key read and back to the settings it had on every way out; the
// key decoder turns what it sends into key codes; a pipe gives its bytes as
// they are. Also the break key and the termination signals, which end the
// program where it next waits for a key or moves a sector.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <termios.h>

#include "os/linux/key_decoder.h"

namespace zelk {

// The break key (SIGINT) and SIGTERM, SIGHUP, SIGQUIT, SIGPIPE. A handler
// only notes the signal; the program ends (ProgramExit{128 + signal}) at the
// next check, unless breaks are held, in which case at their release.
// Every other signal whose default ends the process (SIGSEGV, SIGABRT,
// SIGUSR1, SIGALRM, ...) gives the terminal its settings back and then takes
// its default action; SIGTSTP gives them back and stops, SIGCONT puts the
// terminal into raw mode again.
void install_break_handlers();
void remove_break_handlers();
// Throws ProgramExit when a signal came and breaks are not held.
void check_breaks();
void hold_break_signals();
// The last release throws a signal that came meanwhile, unless another
// exception is already on its way out.
void release_break_signals();
// Readable after a signal came; waits poll it beside their own descriptor.
int break_wake_fd();
// While the shell runs, the break key and SIGQUIT belong to it.
void ignore_interactive_breaks(bool ignore);

// The handlers for the lifetime of the object.
class BreakHandlers {
 public:
  BreakHandlers() { install_break_handlers(); }
  ~BreakHandlers() { remove_break_handlers(); }
  BreakHandlers(const BreakHandlers&) = delete;
  BreakHandlers& operator=(const BreakHandlers&) = delete;
};

class Terminal {
 public:
  // fd: the input (standard input in the program, a pty in a test).
  explicit Terminal(int fd = 0, bool utf8 = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_terminal() const { return is_terminal_; }

  // One key code; -1 at end of input.
  int read_key();
  // A key code is there now; never waits and never takes it.
  bool key_waiting();
  // A line without its end, at most kLineMax bytes; false at end of input
  // before anything was read. On a terminal, echo receives what is to be
  // shown of the typing (characters, "\b \b", a bell, the final CR).
  static constexpr size_t kLineMax = 127;
  bool read_line(std::string& line,
                 const std::function<void(const std::string&)>& echo);

  void enter_raw_mode();
  // The settings found at the start, again (idempotent).
  void restore();

 private:
  // Waits up to timeout_ms (-1: for ever) for input; true when readable.
  bool wait_readable(int timeout_ms);
  // Terminal: reads what comes within the time into the decoder: 1 bytes
  // came, 0 none came, -1 end of input.
  int fill_decoder(int timeout_ms);
  int next_terminal_key();
  // Pipe: the next byte, -1 at end; wait false: only one that is there now
  // (-2 when none is).
  int next_pipe_byte(bool wait);
  bool read_terminal_line(std::string& line,
                          const std::function<void(const std::string&)>& echo);
  bool read_pipe_line(std::string& line);

  int fd_;
  bool is_terminal_;
  bool have_saved_ = false;
  bool raw_ = false;
  bool at_end_ = false;
  bool drop_lf_ = false;  // a line ended at CR: an LF right after belongs to it
  int64_t last_byte_ms_ = 0;
  termios saved_{};
  KeyDecoder decoder_;
  std::deque<uint8_t> ahead_;  // bytes of a pipe read ahead by key_waiting
};

}  // namespace zelk
