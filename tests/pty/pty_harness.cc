/*
 * Runs a program on a pseudo-terminal of its own and lets a test type to it, read what it shows
 * and learn how it ended. The constructor forks and starts the program; from then on the parent
 * works through the non-blocking master end. Output is gathered only while pump runs, so the
 * waiting calls and a blocked send all go through it and add to one growing buffer. The parent
 * keeps the slave end open too, which lets it read the terminal settings even after the program
 * has ended.
 */
#include "pty/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelk::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit. A rest below one millisecond
// becomes 0 and counts as expired.
int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads errno, so it has to be called right after the failing call.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv,
                       PtyOptions options) {
  if (argv.empty()) throw std::runtime_error("no program");
  winsize size{};
  size.ws_row = options.rows;
  size.ws_col = options.columns;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    fail("openpty");
  }
  // dup2 does not copy this flag, so the program keeps the terminal as descriptors 0 to 2 and
  // loses these two at execve.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Taken before the fork, while the program cannot have changed anything yet.
  initial_ = settings();

  std::vector<std::string> environment = {
      "TERM=xterm", "LC_ALL=C.UTF-8", "TZ=UTC",
      "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/"};
  for (const std::string& setting : options.environment) {
    // A setting replaces the default of the same name. The "=" is part of the comparison, so TERM
    // would not remove a variable such as TERMINFO.
    std::string name = setting.substr(0, setting.find('='));
    std::erase_if(environment, [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    environment.push_back(setting);
  }
  // Everything the child needs is built before fork.
  std::vector<char*> args;
  // The pointers lead into argv and environment, which must stay unchanged until execve.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) {
    env.push_back(const_cast<char*>(e.c_str()));
  }
  env.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // A new session has no controlling terminal, and only its leader can take one, so this must
    // come before TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // Ignored signals and the signal mask survive execve, so both are reset; otherwise the program
    // would inherit the test runner's.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP}) {
      ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    // The first child stays behind as session leader, much like a shell, and passes on the job's
    // exit status. The job runs in its own process group, in the foreground.
    if (options.as_job) {
      pid_t job = fork();
      if (job < 0) _exit(125);
      if (job > 0) {
        int raw = 0;
        while (waitpid(job, &raw, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
      }
      setpgid(0, 0);
      // A background group may take the terminal only with SIGTTOU ignored.
      ::signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      ::signal(SIGTTOU, SIG_DFL);
    }
    // The path is used as given, with no search through PATH. A failure shows as status 127.
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // Lets pump read until nothing is left, and makes a write to a full terminal return EAGAIN
  // instead of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  // A child already reaped by wait_exit has a status, or a pid_ of -1 after a timeout, and is not
  // killed again.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyProcess::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The program may itself be stuck writing output; draining it lets the program go on to read
      // its input.
      pump(10);
      continue;
    }
    if (n < 0) fail("write to pty");
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyProcess::pump(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  // Only the first bytes are waited for; the loop then takes what is there without waiting.
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  bool any = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<size_t>(n));
    any = true;
  }
  return any;
}

// Searches all the output gathered from that offset on, so text that came earlier or in several
// pieces is found. After the last wait it is searched once more before giving up.
bool PtyProcess::wait_for(std::string_view text, int timeout_ms, size_t from) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (output_.size() >= from && output_.find(text, from) != std::string::npos) {
      return true;
    }
    int left = millis_left(deadline);
    if (left == 0) return false;
    pump(left);
  }
}

termios PtyProcess::settings() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) fail("tcgetattr");
  return t;
}

bool PtyProcess::wait_for_raw_mode(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while ((settings().c_lflag & ICANON) != 0) {
    if (millis_left(deadline) == 0) return false;
    pump(10);
  }
  return true;
}

void PtyProcess::resize(unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  // The kernel reports a changed size to the foreground process group with SIGWINCH.
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProcess::signal(int signal_number) { kill(pid_, signal_number); }

pid_t PtyProcess::foreground_group() const { return tcgetpgrp(master_); }

int PtyProcess::wait_exit(int timeout_ms) {
  // A child can be reaped only once, so later calls get the stored status.
  if (status_ >= 0) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Collects what the program wrote just before it ended.
      pump(0);
      // Death by a signal gives 128 plus its number, as in a shell: 130 for SIGINT.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (millis_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      pid_ = -1;
      return -1;
    }
    // Reading keeps a program that writes much from blocking on the pty.
    pump(20);
  }
}

// Compared field by field, since a memcmp of the whole structure would include any padding.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace zelk::test
