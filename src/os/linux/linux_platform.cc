/*
 * Connects the program to its terminal, standard streams, image files and shell. Output runs in
 * two streams, the console on standard output and the screen on the controlling terminal or
 * standard error, each with an optional display object and a buffer of its own. A writer to one
 * stream first flushes the other's buffer, so text keeps the order it was written in and at most
 * one buffer holds bytes between calls. Reads flush both before they wait. A failed write to
 * standard output is only noted in output_error_; check_output turns it into ProgramExit later,
 * when no breaks are held.
 */
#include "os/linux/linux_platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <new>
#include <string_view>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/linux/file_store.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// The size of the standard output's buffer when it is not a terminal.
constexpr size_t kConsoleBlock = 512;

// Writes all of it: 0, or the errno value of the write that failed.
int write_all(int fd, const char* data, size_t length) {
  // write may take only part of the bytes. With 1000 bytes and a first write of 600, the next call
  // offers the last 400.
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A non-blocking descriptor that is full gives EAGAIN; waiting here without a time limit
      // avoids a busy loop before the retry.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    // Zero bytes taken makes no progress and sets no errno, so it ends the loop as an I/O error.
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int write_all(int fd, const std::string& text) {
  return write_all(fd, text.data(), text.size());
}

const char* first_set(std::initializer_list<const char*> names) {
  // An empty variable counts as unset and the next name gets its turn. The pointer returned still
  // belongs to the environment.
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The convention of no-color.org, and the terminal that has no colours.
bool colour_from_environment(const char* no_color, const char* term) {
  if (no_color != nullptr && *no_color != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

// The controlling terminal, where there is one: no redirection reaches it.
int open_screen() { return ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace

int write_standard_output(const std::string& text) {
  return write_all(STDOUT_FILENO, text);
}

void write_standard_error(const std::string& text) {
  write_all(STDERR_FILENO, text);
}

std::string output_error_text(int error) {
  return std::string("zelk: standard output: ") + std::strerror(error) + "\n";
}

LinuxPlatform::StandardStreams::StandardStreams() {
  // The upward order matters: with every number below fd in use, the lowest free one is fd.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd itself.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

namespace {

// A charset name without case, "-" and "_": "UTF-8" and "utf8" are one.
TerminalCharset charset_named(std::string name) {
  // "Shift_JIS" becomes "shiftjis" and matches the list below; "EUC-JP" becomes "eucjp" and ends
  // as kOther.
  std::string plain;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (plain == "utf8") return TerminalCharset::kUtf8;
  for (const char* sjis : {"shiftjis", "sjis", "shiftjisx0213", "cp932",
                           "windows31j", "mskanji"}) {
    if (plain == sjis) return TerminalCharset::kShiftJis;
  }
  return TerminalCharset::kOther;
}

}  // namespace

TerminalCharset locale_charset() {
  const char* name = first_set({"LC_ALL", "LC_CTYPE", "LANG"});
  if (name == nullptr) return TerminalCharset::kOther;
  // A separate locale object answers the question without changing the locale of the process.
  locale_t locale = newlocale(LC_CTYPE_MASK, name, locale_t{});
  if (locale != locale_t{}) {
    // The codeset string may go away with the locale, so it is copied into the argument and judged
    // before freelocale.
    TerminalCharset charset = charset_named(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return charset;
  }
  // A locale that is not installed still names its charset.
  std::string charset = name;
  // For "ja_JP.SJIS@x" the dot is at 5 and the "@" at 10, so 4 characters from position 6 give
  // "SJIS". Without an "@" the count is huge and substr stops at the end of the string.
  size_t dot = charset.find('.');
  if (dot == std::string::npos) return TerminalCharset::kOther;
  return charset_named(
      charset.substr(dot + 1, charset.find('@', dot) - dot - 1));
}

// Members are initialised in the order of their declaration, so charset_ must stay declared before
// terminal_, which is built from it.
LinuxPlatform::LinuxPlatform(const std::vector<std::string>& images,
                             const ImageOptions& options)
    : charset_(locale_charset()),
      colour_(colour_from_environment(std::getenv("NO_COLOR"),
                                      std::getenv("TERM"))),
      terminal_(STDIN_FILENO, charset_ == TerminalCharset::kUtf8),
      console_terminal_(isatty(STDOUT_FILENO) == 1) {
  // An explicit choice overrides NO_COLOR and TERM; only kAuto keeps their answer, and then only
  // on a terminal.
  if (options.colour == ColourChoice::kAlways) colour_ = true;
  if (options.colour == ColourChoice::kNever) colour_ = false;
  if (options.colour == ColourChoice::kAuto) colour_ = colour_ && console_terminal_;
  screen_fd_ = open_screen();
  screen_is_tty_device_ = screen_fd_ >= 0;
  // Standard error is borrowed here, not owned: screen_is_tty_device_ stays false, so nothing
  // closes it.
  if (screen_fd_ < 0) screen_fd_ = STDERR_FILENO;
  screen_terminal_ = isatty(screen_fd_) == 1;
  // On a UTF-8 locale a file or a pipe gets UTF-8 too; on another one the
  // bytes of a redirected stream stay as the program wrote them.
  const bool utf8 = charset_ == TerminalCharset::kUtf8;
  if (console_terminal_ || utf8) {
    console_display_.emplace(charset_, console_terminal_);
  }
  if (screen_terminal_ || utf8) {
    screen_display_.emplace(charset_, screen_terminal_);
  }

  // Borrowed pointers to the stores opened so far, passed to each further open. They stay valid
  // when the unique_ptr moves into images_, since the store itself does not move.
  std::vector<const FileStore*> opened;
  for (const std::string& path : images) {
    std::string reason;
    std::unique_ptr<FileStore> store =
        FileStore::open(path, opened, reason, options.read_only);
    if (store == nullptr) fail_opening("zelk: " + path + ": " + reason + "\n");
    // Every store stays open to the end, mapped or not: its locks hold.
    opened.push_back(store.get());
    OpenedImage image;
    image.path = path;
    // Has to be read before the move below, which leaves store null.
    image.write_refusal = store->write_refusal();
    image.store = std::move(store);
    images_.push_back(std::move(image));
  }
}

std::unique_ptr<VolumeStore> LinuxPlatform::take_image(size_t index) {
  // Ownership goes to the caller, and a second call for the same index gives null. The name and
  // the refusal text stay available; an index out of range throws.
  return std::move(images_.at(index).store);
}

std::string LinuxPlatform::image_name(size_t index) const {
  return images_.at(index).path;
}

std::string LinuxPlatform::image_write_refusal(size_t index) const {
  return images_.at(index).write_refusal;
}

void LinuxPlatform::fail_opening(const std::string& message) {
  error_message(message);
  // When the constructor throws, the destructor does not run, so the descriptor is closed here.
  // Clearing the flag keeps the destructor from closing it again on a platform that was fully
  // built.
  if (screen_is_tty_device_) ::close(screen_fd_);
  screen_is_tty_device_ = false;
  throw ProgramExit{1};
}

LinuxPlatform::~LinuxPlatform() {
  finish();
  if (screen_is_tty_device_) ::close(screen_fd_);
}

void LinuxPlatform::finish() {
  // Each display first hands over what it still holds, then its buffer is flushed; the terminal's
  // settings come back only after all output is out.
  std::string rest;
  if (screen_display_) screen_display_->finish(rest);
  screen_buffer_ += rest;
  flush_screen();
  rest.clear();
  if (console_display_) console_display_->finish(rest);
  console_buffer_ += rest;
  flush_console();
  terminal_.restore();
}

int LinuxPlatform::end_status(int status) {
  // Comes first because these last flushes can themselves set output_error_, which is tested
  // below.
  finish();
  // A signal noted after the last check still decides how the program ends.
  try {
    check_breaks();
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  // A status of 128 or more is kept even if the output failed too.
  if (output_error_ == 0 || status >= 128) return status;
  error_message(output_error_text(output_error_));
  return 1;
}

void LinuxPlatform::write_output(const char* data, size_t length) {
  // After a failure nothing more is tried: the output is cut anyway, and a
  // full disk or a closed pipe would only fail again.
  if (output_error_ != 0 || length == 0) return;
  output_error_ = write_all(STDOUT_FILENO, data, length);
}

void LinuxPlatform::check_output() {
  // While breaks are held the failure stays noted, and release_breaks asks again.
  if (output_error_ != 0 && hold_depth_ == 0) throw ProgramExit{1};
}

void LinuxPlatform::flush_console() {
  write_output(console_buffer_.data(), console_buffer_.size());
  console_buffer_.clear();
}

void LinuxPlatform::flush_screen() {
  if (screen_buffer_.empty()) return;
  write_all(screen_fd_, screen_buffer_);
  screen_buffer_.clear();
}

void LinuxPlatform::error_message(const std::string& text) {
  // Buffered output goes first, so the message appears after the text that led up to it.
  flush_output();
  write_all(STDERR_FILENO, text);
}

void LinuxPlatform::end_of_input() {
  error_message("zelk: end of input\n");
  throw ProgramExit{1};
}

void LinuxPlatform::poll_breaks() {
  check_breaks();
  check_output();
}

bool LinuxPlatform::japanese_locale() {
  return country_from_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                             std::getenv("LANG")) == kCountryJapan;
}

std::string LinuxPlatform::read_line() {
  flush_output();
  // Checked after the flush, which may be what fails: the program then ends instead of waiting for
  // input.
  check_output();
  std::string line;
  // The callback sends the echo through the screen path and flushes at once, so typed text is
  // visible before the line is complete.
  bool got = terminal_.read_line(line, [this](const std::string& shown) {
    for (char c : shown) put_char_direct(static_cast<uint8_t>(c));
    flush_screen();
  });
  if (!got) end_of_input();
  return line;
}

uint8_t LinuxPlatform::read_key() {
  flush_output();
  check_output();
  int key = terminal_.read_key();
  // A negative value is the end of input; anything else is narrowed to one byte.
  if (key < 0) end_of_input();
  return static_cast<uint8_t>(key);
}

bool LinuxPlatform::key_waiting() {
  flush_output();
  check_output();
  return terminal_.key_waiting();
}

void LinuxPlatform::write_console(const char* text, size_t length) {
  flush_screen();
  if (!console_display_) {
    buffer_console(text, length);
    return;
  }
  std::string shown;
  console_display_->write(reinterpret_cast<const uint8_t*>(text), length,
                          shown);
  emit_console(shown);
}

void LinuxPlatform::write_console_utf8(const char* text, size_t length) {
  if (charset_ != TerminalCharset::kUtf8) {
    Platform::write_console_utf8(text, length);
    return;
  }
  flush_screen();
  std::string shown;
  // The display can be used without a test here: the constructor creates it whenever the charset
  // is UTF-8.
  console_display_->write_utf8(text, length, shown);
  emit_console(shown);
}

void LinuxPlatform::emit_console(const std::string& shown) {
  if (console_terminal_) {
    write_output(shown.data(), shown.size());
  } else {
    buffer_console(shown.data(), shown.size());
  }
}

void LinuxPlatform::buffer_console(const char* text, size_t length) {
  // Bytes may skip the buffer only while it is empty, or they would overtake older ones. 1300
  // bytes then send 1024 directly and leave 276 to be buffered.
  if (console_buffer_.empty() && length >= kConsoleBlock) {
    // The whole blocks go out from the caller's bytes, without a copy.
    const size_t whole = length / kConsoleBlock * kConsoleBlock;
    write_output(text, whole);
    text += whole;
    length -= whole;
  }
  console_buffer_.append(text, length);
  if (console_buffer_.size() >= kConsoleBlock) {
    // With 300 bytes waiting and 400 added, 512 go out and 188 stay, so less than a block remains.
    // The erase happens even after a failed write, which keeps the buffer from growing.
    size_t whole = console_buffer_.size() / kConsoleBlock * kConsoleBlock;
    write_output(console_buffer_.data(), whole);
    console_buffer_.erase(0, whole);
  }
}

void LinuxPlatform::put_char_direct(uint8_t byte) {
  // What the console stream wrote first reaches the screen first.
  flush_console();
  if (screen_display_) {
    screen_display_->write(&byte, 1, screen_buffer_);
  } else {
    screen_buffer_ += static_cast<char>(byte);
  }
  if (screen_buffer_.size() >= kConsoleBlock) flush_screen();
}

void LinuxPlatform::put_utf8_direct(const char* text, size_t length) {
  flush_console();
  if (screen_display_) {
    screen_display_->write_utf8(text, length, screen_buffer_);
  } else {
    screen_buffer_.append(text, length);
  }
  if (screen_buffer_.size() >= kConsoleBlock) flush_screen();
}

int LinuxPlatform::screen_columns() {
  // Asked anew on each call, so a resized window is noticed. Without a terminal, or with a
  // reported width of 0, the answer is 80.
  winsize size{};
  if (screen_terminal_ && ::ioctl(screen_fd_, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void LinuxPlatform::shell_escape() {
  // A piped script must never turn into shell commands.
  if (!terminal_.is_terminal()) return;
  const char* program = first_set({"COMSPEC", "SHELL"});
  if (program == nullptr) return;
  // Must come before the fork: the child gets a copy of both buffers, and the shell's output
  // should follow what was written so far.
  flush_output();
  terminal_.restore();
  ignore_interactive_breaks(true);
  pid_t child = ::fork();
  if (child == 0) {
    // An ignored signal stays ignored through exec, so the child changes its signal setup before
    // it becomes the shell.
    remove_break_handlers();
    char* argv[] = {const_cast<char*>(program), nullptr};
    ::execvp(program, argv);
    std::string message = std::string("zelk: ") + program + ": " +
                          std::strerror(errno) + "\n";
    // Reached only if execvp failed. It writes directly and leaves by _exit, so the parent's
    // destructors and exit handlers do not run in the child.
    write_all(STDERR_FILENO, message);
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    // A signal may interrupt the wait; it is resumed so that the shell is gone before raw mode
    // returns. If fork failed there is nothing to wait for.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ignore_interactive_breaks(false);
  terminal_.enter_raw_mode();
}

uintptr_t LinuxPlatform::allocation_probe() {
  // On failure the nothrow form gives null, so the result is 0. The byte is freed before the
  // return: the address is just a number and must not be dereferenced.
  uint8_t* probe = new (std::nothrow) uint8_t[1];
  uintptr_t address = reinterpret_cast<uintptr_t>(probe);
  delete[] probe;
  return address;
}

void LinuxPlatform::prepare_block(uint8_t* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // The whole pages inside the block; a kernel without the advice (before
  // 5.14) faults them in as they are filled.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // Start rounds up and end rounds down. With 4096-byte pages, a block at 4352 of 10000 bytes
  // gives 8192 to 12288, one page; a block holding no whole page is left alone.
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t end = (start + bytes) / page * page;
  if (end > first) {
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

void LinuxPlatform::hold_breaks() {
  // Signals are held before the depth is raised, and calls may nest: check_output throws only at
  // depth 0.
  hold_break_signals();
  ++hold_depth_;
}

void LinuxPlatform::release_breaks() {
  if (hold_depth_ > 0) --hold_depth_;
  release_break_signals();
  // During unwinding a second exception could terminate the program, so a noted output failure
  // waits for a later check.
  if (std::uncaught_exceptions() == 0) check_output();
}

}  // namespace zelk
