#pragma once
// Runs a program on a pseudo-terminal of its own, the way a user's terminal
// would: keys go in through the pty, output is read back and polled for
// expected text with a deadline, and the pty's settings can be read at any
// time (also after the program ended). The images a test makes go into a
// TempDir (support/temp_dir.h).
//
//   zelk::test::TempDir dir;
//   zelk::test::PtyProcess zelk({ZELK_BINARY, "--image", img, "A:\\*.*"});
//   ASSERT_TRUE(zelk.wait_for("(y/n/q)? >"));
//   EXPECT_FALSE(zelk.settings().c_lflag & ICANON);
//   zelk.send("n");
//   EXPECT_EQ(zelk.wait_exit(), 0);

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace zelk::test {

struct PtyOptions {
  unsigned short rows = 24;
  unsigned short columns = 80;
  // NAME=VALUE pairs set for the program on top of a small fixed
  // environment (TERM=xterm, LC_ALL=C.UTF-8, TZ=UTC, PATH, HOME).
  std::vector<std::string> environment;
  std::string working_directory;  // empty: the test's own
  // Runs the program as a job control shell runs it: in a process group of
  // its own, in the terminal's foreground, under a parent that waits for it
  // (so that SIGTSTP stops it instead of being dropped, as it is for the
  // orphaned group of a session leader). pid() is then that parent's.
  bool as_job = false;
};

class PtyProcess {
 public:
  // argv[0] is the program's path. The pty is its controlling terminal and
  // its standard input, output and error. Throws std::runtime_error when
  // the pty or the process cannot be made.
  explicit PtyProcess(const std::vector<std::string>& argv,
                      PtyOptions options = {});
  // Kills the program if it still runs.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types bytes at the terminal ("\x03" is Ctrl-C, "\r" Enter).
  void send(std::string_view keys);
  // Reads output until text appears after position `from` of output(), or
  // the deadline passes; true when it appeared.
  bool wait_for(std::string_view text, int timeout_ms = 10000,
                size_t from = 0);
  // Everything the program wrote to the terminal so far, as bytes.
  const std::string& output() const { return output_; }
  // The terminal's settings now, as the program sees them.
  termios settings() const;
  // Waits until the program has put the terminal into raw mode (ICANON
  // off), for keys that must not be echoed by the terminal itself.
  bool wait_for_raw_mode(int timeout_ms = 10000);
  // The settings the pty had before the program started.
  const termios& initial_settings() const { return initial_; }
  void resize(unsigned short rows, unsigned short columns);
  void signal(int signal_number);
  // The terminal's foreground process group (the program's, as_job).
  pid_t foreground_group() const;
  // Waits for the end and returns the exit status, 128 + N for death by
  // signal N, or -1 when it did not end in time (it is then killed).
  int wait_exit(int timeout_ms = 10000);
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there within timeout_ms; false when nothing came.
  bool pump(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;  // kept open so that settings() works after the end
  pid_t pid_ = -1;
  int status_ = -1;
  termios initial_{};
  std::string output_;
};

// Two settings are the same terminal mode: flags, speeds and control chars.
bool same_settings(const termios& a, const termios& b);

}  // namespace zelk::test
