#include "os/linux/terminal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "os/program_exit.h"

namespace zelk {

namespace {

volatile sig_atomic_t pending_signal = 0;
int wake_pipe[2] = {-1, -1};
int hold_depth = 0;
bool handlers_installed = false;
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr size_t kSignalCount = sizeof kBreakSignals / sizeof kBreakSignals[0];
struct sigaction previous_actions[kSignalCount];

void on_break_signal(int signal_number) {
  int saved_errno = errno;
  if (pending_signal == 0) pending_signal = signal_number;
  if (wake_pipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void set_handler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read of the keyboard must come back and look.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

void drain_wake_pipe() {
  char bytes[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void install_break_handlers() {
  if (handlers_installed) return;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kBreakSignals[i], nullptr, &previous_actions[i]);
    // A signal ignored when the program started (nohup, a background job)
    // stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    set_handler(kBreakSignals[i]);
  }
  handlers_installed = true;
}

void remove_break_handlers() {
  if (!handlers_installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kBreakSignals[i], &previous_actions[i], nullptr);
  }
  for (int& fd : wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  handlers_installed = false;
  pending_signal = 0;
}

void check_breaks() {
  if (pending_signal == 0 || hold_depth > 0) return;
  int signal_number = pending_signal;
  pending_signal = 0;
  throw ProgramExit{128 + signal_number};
}

void hold_break_signals() { ++hold_depth; }

void release_break_signals() {
  if (hold_depth > 0) --hold_depth;
  if (std::uncaught_exceptions() == 0) check_breaks();
}

int break_wake_fd() { return wake_pipe[0]; }

void ignore_interactive_breaks(bool ignore) {
  if (!handlers_installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    int signal_number = kBreakSignals[i];
    if (signal_number != SIGINT && signal_number != SIGQUIT) continue;
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    if (ignore) {
      signal(signal_number, SIG_IGN);
    } else {
      set_handler(signal_number);
    }
  }
}

Terminal::Terminal(int fd, bool utf8)
    : fd_(fd), is_terminal_(isatty(fd) == 1), decoder_(utf8) {
  if (is_terminal_) have_saved_ = tcgetattr(fd_, &saved_) == 0;
}

Terminal::~Terminal() { restore(); }

void Terminal::enter_raw_mode() {
  if (!is_terminal_ || raw_ || !have_saved_) return;
  termios raw = saved_;
  // ^S, ^Q, Enter, ^V and ^Z arrive as the key codes DOS gave; ^C stays
  // the break key, a signal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
}

void Terminal::restore() {
  if (!raw_) return;
  // A signal landing in the call must not leave the user's terminal raw.
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  raw_ = false;
}

bool Terminal::wait_readable(int timeout_ms) {
  int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    check_breaks();
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {break_wake_fd(), POLLIN, 0}};
    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read report what is wrong
    }
    if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      drain_wake_pipe();
      continue;
    }
    if (n > 0 && fds[0].revents != 0) return true;
    if (wait == 0) return false;
  }
}

int Terminal::fill_decoder(int timeout_ms) {
  for (;;) {
    if (!wait_readable(timeout_ms)) return 0;
    uint8_t bytes[64];
    ssize_t n = read(fd_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      at_end_ = true;
      decoder_.timeout();
      return -1;
    }
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(bytes[i]);
    last_byte_ms_ = now_ms();
    return 1;
  }
}

int Terminal::next_terminal_key() {
  for (;;) {
    if (decoder_.has_key()) return decoder_.take_key();
    if (at_end_) return -1;
    int timeout = -1;
    if (decoder_.holding()) {
      int64_t left = last_byte_ms_ + KeyDecoder::kEscapeMillis - now_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (fill_decoder(timeout) == 0) decoder_.timeout();
  }
}

int Terminal::next_pipe_byte(bool wait) {
  for (;;) {
    if (!ahead_.empty()) {
      uint8_t byte = ahead_.front();
      if (drop_lf_) {
        drop_lf_ = false;
        if (byte == '\n') {
          ahead_.pop_front();
          continue;
        }
      }
      return byte;
    }
    if (at_end_) return -1;
    if (!wait_readable(wait ? -1 : 0)) return -2;
    uint8_t byte = 0;
    // One byte at a time: what the program does not ask for stays in the
    // pipe for whoever reads it next.
    ssize_t n = read(fd_, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      at_end_ = true;
      return -1;
    }
    ahead_.push_back(byte);
  }
}

int Terminal::read_key() {
  check_breaks();
  if (!is_terminal_) {
    int byte = next_pipe_byte(true);
    if (byte >= 0) ahead_.pop_front();
    return byte;
  }
  enter_raw_mode();
  return next_terminal_key();
}

bool Terminal::key_waiting() {
  check_breaks();
  if (!is_terminal_) return next_pipe_byte(false) >= 0;
  enter_raw_mode();
  for (;;) {
    if (decoder_.has_key()) return true;
    if (at_end_) return false;
    if (decoder_.holding() &&
        now_ms() - last_byte_ms_ >= KeyDecoder::kEscapeMillis) {
      decoder_.timeout();
      continue;
    }
    if (fill_decoder(0) != 1) return decoder_.has_key();
  }
}

bool Terminal::read_line(
    std::string& line, const std::function<void(const std::string&)>& echo) {
  check_breaks();
  line.clear();
  if (!is_terminal_) return read_pipe_line(line);
  enter_raw_mode();
  return read_terminal_line(line, echo);
}

bool Terminal::read_pipe_line(std::string& line) {
  bool any = false;
  for (;;) {
    int byte = next_pipe_byte(true);
    if (byte < 0) return any;
    ahead_.pop_front();
    any = true;
    if (byte == '\r') {
      drop_lf_ = true;
      return true;
    }
    if (byte == '\n') return true;
    if (line.size() < kLineMax) line += static_cast<char>(byte);
  }
}

bool Terminal::read_terminal_line(
    std::string& line, const std::function<void(const std::string&)>& echo) {
  struct Typed {
    size_t bytes;
    int columns;
  };
  std::vector<Typed> typed_so_far;  // what Backspace takes back
  bool any = false;
  int key = -1;
  for (;;) {
    if (key < 0) key = next_terminal_key();
    if (key < 0) return any;
    any = true;
    int k = key;
    key = -1;
    if (k == '\r') {
      echo("\r");
      return true;
    }
    if (k == 0x08 || k == 0x7F) {
      if (typed_so_far.empty()) continue;
      Typed last = typed_so_far.back();
      typed_so_far.pop_back();
      line.resize(line.size() - last.bytes);
      std::string erase;
      for (int i = 0; i < last.columns; ++i) erase += "\b \b";
      echo(erase);
      continue;
    }
    if (k < 0x20) continue;  // no other editing key of DOS is kept
    std::string typed(1, static_cast<char>(k));
    int width = 1;
    if (is_cp932_lead_byte(static_cast<uint8_t>(k))) {
      int trail = next_terminal_key();
      if (trail < 0) return any;
      if (!is_cp932_trail_byte(static_cast<uint8_t>(trail))) {
        key = trail;  // no character: the lone lead byte goes
        continue;
      }
      typed += static_cast<char>(trail);
      width = is_one_column_pair(static_cast<uint8_t>(k),
                                 static_cast<uint8_t>(trail))
                  ? 1
                  : 2;
    }
    if (line.size() + typed.size() > kLineMax) {
      echo("\a");
      continue;
    }
    line += typed;
    typed_so_far.push_back({typed.size(), width});
    echo(typed);
  }
}

}  // namespace zelk
