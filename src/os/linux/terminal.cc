/*
 * Reads keys and lines from a terminal in raw mode, or bytes from a pipe, and turns break signals
 * into an exception thrown from ordinary code. A break handler records the signal number and
 * writes a byte to a pipe, which wakes the poll in wait_readable; check_breaks then throws.
 * Terminal bytes pass through the decoder and come out as key codes, while pipe bytes pass through
 * ahead_. The handlers learn from raw_terminal which settings to put back, so it has to change
 * together with the real mode.
 */
#include "os/linux/terminal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "os/program_exit.h"

namespace zelk {

namespace {

// 0 means none. The first signal stays until check_breaks takes it or the handlers are removed.
volatile sig_atomic_t pending_signal = 0;
int wake_pipe[2] = {-1, -1};
int hold_depth = 0;
bool handlers_installed = false;
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The other signals whose default action ends the process, and the
// real-time ones: the terminal is restored, then the signal does what it
// would have done.
constexpr int kFatalSignals[] = {SIGABRT, SIGALRM, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGIO,   SIGPROF, SIGPWR,  SIGSEGV, SIGSTKFLT,
                                 SIGSYS,  SIGTRAP, SIGUSR1, SIGUSR2, SIGVTALRM,
                                 SIGXCPU, SIGXFSZ};
struct sigaction previous_actions[NSIG];
// Marks the signals that got a handler here, so that those ignored from the start are left alone
// later.
bool handled[NSIG];

// The terminal in raw mode, for the signal handlers; changed only while
// the signals are blocked.
struct RawTerminal {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  termios saved{};
  termios raw{};
};
RawTerminal raw_terminal;

bool is_break_signal(int signal_number) {
  for (int s : kBreakSignals) {
    if (s == signal_number) return true;
  }
  return false;
}

void on_break_signal(int signal_number) {
  // The interrupted code may be about to look at errno, which write can change.
  int saved_errno = errno;
  if (pending_signal == 0) pending_signal = signal_number;
  if (wake_pipe[1] >= 0) {
    char byte = 0;
    // The pipe does not block: when it is full the write fails, and the reader has bytes to wake
    // it anyway.
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void restore_raw_terminal() {
  if (raw_terminal.active) {
    tcsetattr(raw_terminal.fd, TCSANOW, &raw_terminal.saved);
  }
}

// Then the signal does what it did before: its default action, at once
// (SA_NODEFER), so that the status says which signal it was; or the handler
// that a runtime such as a sanitizer had installed.
void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  restore_raw_terminal();
  const struct sigaction& before = previous_actions[signal_number];
  // Put back before the raise below, which would otherwise enter this handler again without end.
  sigaction(signal_number, &before, nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL) {
    before.sa_handler(signal_number);
  } else {
    raise(signal_number);
  }
}

void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  restore_raw_terminal();
  struct sigaction stop {};
  struct sigaction ours {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal_number, &stop, &ours);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  // A signal is blocked while its own handler runs; without this the raise would stay pending and
  // the process would not stop here.
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Stopped here until SIGCONT; in an orphaned process group the kernel
  // drops the signal and nothing stops.
  raise(signal_number);
  sigaction(signal_number, &ours, nullptr);
  // When the kernel dropped the stop, no SIGCONT comes and this alone brings raw mode back; after
  // a real stop it repeats on_continue_signal harmlessly.
  if (raw_terminal.active) {
    tcsetattr(raw_terminal.fd, TCSANOW, &raw_terminal.raw);
  }
  errno = saved_errno;
}

// Also serves a stop by SIGSTOP, which no handler can see coming; the shell may have changed the
// settings meanwhile.
void on_continue_signal(int) {
  int saved_errno = errno;
  if (raw_terminal.active) {
    tcsetattr(raw_terminal.fd, TCSANOW, &raw_terminal.raw);
  }
  errno = saved_errno;
}

void set_handler(int signal_number) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (is_break_signal(signal_number)) {
    action.sa_handler = on_break_signal;
    // No SA_RESTART: a read of the keyboard must come back and look.
    action.sa_flags = 0;
  } else if (signal_number == SIGTSTP) {
    action.sa_handler = on_stop_signal;
  } else if (signal_number == SIGCONT) {
    action.sa_handler = on_continue_signal;
  } else {
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
  }
  sigaction(signal_number, &action, nullptr);
}

void take_signal(int signal_number) {
  // The old action is stored before the handler goes in, since on_fatal_signal reads it.
  sigaction(signal_number, nullptr, &previous_actions[signal_number]);
  // A signal ignored when the program started (nohup, a background job)
  // stays ignored.
  if (previous_actions[signal_number].sa_handler == SIG_IGN) return;
  handled[signal_number] = true;
  set_handler(signal_number);
}

// Blocks the signals whose handlers look at the terminal while its mode
// changes; the faults cannot wait, and SIGTTOU must still stop a
// background job that touches the terminal.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGTTOU,
                  SIGTTIN}) {
      sigdelset(&all, s);
    }
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

void drain_wake_pipe() {
  char bytes[64];
  // Ends when the empty pipe gives EAGAIN. The number of bytes means nothing, as pending_signal
  // holds the signal.
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250000000 ns give 5250. The monotonic clock keeps waits right when the time of day is
  // set.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void install_break_handlers() {
  if (handlers_installed) return;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without a pipe the signals are still noted, and wait_readable polls the input alone.
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  for (int s : kBreakSignals) take_signal(s);
  for (int s : kFatalSignals) take_signal(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take_signal(s);
  take_signal(SIGTSTP);
  take_signal(SIGCONT);
  handlers_installed = true;
}

void remove_break_handlers() {
  if (!handlers_installed) return;
  // The old actions return before the pipe closes, so that no handler writes to a closed
  // descriptor.
  for (int s = 1; s < NSIG; ++s) {
    if (handled[s]) sigaction(s, &previous_actions[s], nullptr);
    handled[s] = false;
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
  // Cleared before the throw, so that a check made during unwinding does not throw the same signal
  // again. SIGINT, number 2, gives status 130.
  pending_signal = 0;
  throw ProgramExit{128 + signal_number};
}

void hold_break_signals() { ++hold_depth; }

void release_break_signals() {
  if (hold_depth > 0) --hold_depth;
  // A second exception leaving a destructor during unwinding would call std::terminate, so the
  // signal stays pending instead. In a nested hold, check_breaks sees the depth and returns.
  if (std::uncaught_exceptions() == 0) check_breaks();
}

int break_wake_fd() { return wake_pipe[0]; }

void ignore_interactive_breaks(bool ignore) {
  if (!handlers_installed) return;
  for (int signal_number : {SIGINT, SIGQUIT}) {
    if (!handled[signal_number]) continue;
    if (ignore) {
      signal(signal_number, SIG_IGN);
    } else {
      // Not take_signal, which would store SIG_IGN as the action to go back to.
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
  // Without saved settings there would be no way back, so the mode is left as it is.
  if (!is_terminal_ || raw_ || !have_saved_) return;
  termios raw = saved_;
  // ^S, ^Q, Enter, ^V and ^Z arrive as the key codes DOS gave; ^C stays
  // the break key, a signal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // A read returns as soon as one byte is there; time limits are left to poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // To the blocked signals the mode and its record change as one; a handler running between them
  // would leave the terminal raw.
  SignalsBlocked blocked;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) return;
  raw_ = true;
  raw_terminal.fd = fd_;
  raw_terminal.saved = saved_;
  raw_terminal.raw = raw;
  // Set last, after the fields it vouches for, because the faults are not blocked.
  raw_terminal.active = 1;
}

void Terminal::restore() {
  if (!raw_) return;
  SignalsBlocked blocked;
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  raw_ = false;
  // Another Terminal may have registered itself since; its record is not this one's to clear.
  if (raw_terminal.fd == fd_) raw_terminal.active = 0;
}

bool Terminal::wait_readable(int timeout_ms) {
  // Fixed once, so that interruptions do not lengthen the wait.
  int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    check_breaks();
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    // A signal that lands between check_breaks and poll has left its byte in the pipe, so poll
    // returns at once instead of sleeping through it.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {break_wake_fd(), POLLIN, 0}};
    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read report what is wrong
    }
    if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      // While breaks are held check_breaks does not throw, and an undrained pipe would make this
      // loop spin.
      drain_wake_pipe();
      continue;
    }
    // A hangup or error counts as readable too, so that the read finds the end.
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
      // May release a held key; next_terminal_key looks for one before it heeds at_end_.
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
      // Only the rest of the limit is waited. Were it 50, a last byte at 1000 and a clock of 1030
      // would leave 20.
      int64_t left = last_byte_ms_ + KeyDecoder::kEscapeMillis - now_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (fill_decoder(timeout) == 0) decoder_.timeout();
  }
}

// Leaves the byte at the front of ahead_; the caller pops it to consume it, and key_waiting does
// not.
int Terminal::next_pipe_byte(bool wait) {
  for (;;) {
    if (!ahead_.empty()) {
      uint8_t byte = ahead_.front();
      // The LF is dropped here, not right after the CR, so that a line ending in CR returns
      // without waiting for more. Only the very next byte is tested.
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
    // At end of input the decoder may just have given up a held key, so it is asked once more.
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
    // A last line without an end still counts; the call after it returns false.
    if (byte < 0) return any;
    ahead_.pop_front();
    any = true;
    if (byte == '\r') {
      drop_lf_ = true;
      return true;
    }
    if (byte == '\n') return true;
    // Excess bytes are read and dropped, so they do not become the next line: 130 bytes and an LF
    // give 127.
    if (line.size() < kLineMax) line += static_cast<char>(byte);
  }
}

bool Terminal::read_terminal_line(
    std::string& line, const std::function<void(const std::string&)>& echo) {
  // Bytes and columns are kept apart because a pair of two bytes may fill one column or two.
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
      // After 82h and Enter, 0Dh is no trail byte: it goes round again as a key and ends the line.
      if (!is_cp932_trail_byte(static_cast<uint8_t>(trail))) {
        key = trail;  // no character: the lone lead byte goes
        continue;
      }
      typed += static_cast<char>(trail);
      // 82h A0h is below 8540h and takes two columns; 85h 40h is 8540h and takes one.
      width = is_one_column_pair(static_cast<uint8_t>(k),
                                 static_cast<uint8_t>(trail))
                  ? 1
                  : 2;
    }
    // A pair goes in whole or not at all: at 126 bytes it would make 128 and is refused, while a
    // single byte still fits.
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
