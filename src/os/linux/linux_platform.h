#pragma once
// The platform of the real program on Linux: the --image files and block
// devices opened for ZELK alone, keys from standard input, the console
// stream on standard output, the screen on the controlling terminal (else
// standard error), signals, the locale, the shell for the manual mode's
// escape.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/linux_files.h"
#include "os/platform.h"
#include "os/linux/sjis_display.h"
#include "os/linux/terminal.h"
#include "os/volume_store.h"

namespace zelk {

// How the images are opened: read-only for a copy-out.
// --color: under auto, colour only when standard output is a terminal.
enum class ColourChoice { kAuto, kAlways, kNever };

struct ImageOptions {
  bool read_only = false;
  ColourChoice colour = ColourChoice::kAuto;
};

class LinuxPlatform : public Platform {
 public:
  // Opens every image in order. An image that cannot be opened ends the
  // program: a message naming it on standard error, ProgramExit{1}.
  explicit LinuxPlatform(const std::vector<std::string>& images,
                         const ImageOptions& options = {});
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Everything written so far reaches its file or screen; the terminal gets
  // its own settings back. Every program end calls this.
  void finish();
  // finish(), then the status the program ends with: a signal that came
  // meanwhile decides it; a failed write to the standard output is reported
  // on standard error and makes it 1.
  int end_status(int status);
  // A message on standard error, after the output.
  void error_message(const std::string& text) override;
  // Ends the program while the images are opened: the message on standard
  // error, ProgramExit{1}.
  [[noreturn]] void fail_opening(const std::string& message);

  // The images and devices opened for --image, in order, with their names
  // and, for one opened read-only, why it cannot be written. The disk code
  // probes and maps them; the platform only moves their bytes.
  size_t image_count() const { return images_.size(); }
  std::unique_ptr<VolumeStore> take_image(size_t index);
  std::string image_name(size_t index) const;
  std::string image_write_refusal(size_t index) const;
  void poll_breaks() override;
  OutputFiles& output_files() override { return output_files_; }
  bool japanese_locale() override;
  std::string read_line() override;
  uint8_t read_key() override;
  bool key_waiting() override;
  void write_console(const char* text, size_t length) override;
  void put_char_direct(uint8_t byte) override;
  void put_utf8_direct(const char* text, size_t length) override;
  bool utf8_locale() override { return charset_ == TerminalCharset::kUtf8; }
  bool colour_wanted() override { return colour_; }
  void write_console_utf8(const char* text, size_t length) override;
  bool console_is_terminal() override { return console_terminal_; }
  bool screen_is_terminal() override { return screen_terminal_; }
  int screen_columns() override;
  void shell_escape() override;
  uintptr_t allocation_probe() override;
  void prepare_block(uint8_t* block, size_t bytes) override;
  void hold_breaks() override;
  void release_breaks() override;

 private:
  // Standard input, output and error, opened on /dev/null where they are
  // closed, before anything else takes their numbers: an image that became
  // descriptor 2 would receive the program's messages, and a pipe that
  // became descriptor 0 would wait for keys that never come.
  struct StandardStreams {
    StandardStreams();
  };

  // Standard output that is no terminal goes out in whole blocks; a
  // terminal gets what was rendered for it at once.
  void buffer_console(const char* text, size_t length);
  void emit_console(const std::string& shown);
  void flush_console();
  void flush_screen();
  void flush_output() {
    flush_screen();
    flush_console();
  }
  // Writes to the standard output, noting the first failure.
  void write_output(const char* data, size_t length);
  // Ends the program (ProgramExit{1}) once the standard output has failed,
  // where a break would end it.
  void check_output();
  [[noreturn]] void end_of_input();

  StandardStreams standard_streams_;  // first: every descriptor after it
  BreakHandlers break_handlers_;
  struct OpenedImage {
    std::unique_ptr<VolumeStore> store;  // null once taken
    std::string path;
    std::string write_refusal;
  };
  std::vector<OpenedImage> images_;
  LinuxOutputFiles output_files_;
  TerminalCharset charset_;
  bool colour_;
  Terminal terminal_;
  bool console_terminal_;
  int screen_fd_;
  bool screen_is_tty_device_ = false;  // /dev/tty opened for the screen
  bool screen_terminal_;
  std::optional<SjisDisplay> console_display_;
  std::optional<SjisDisplay> screen_display_;
  std::string console_buffer_;
  std::string screen_buffer_;
  int output_error_ = 0;  // errno of the failed write to standard output
  int hold_depth_ = 0;
};

// The charset of the locale (LC_ALL, else LC_CTYPE, else LANG).
TerminalCharset locale_charset();
// Writes a whole screen to standard output before any platform exists (the
// --help and --version screens): 0, or the errno value of the failure.
int write_standard_output(const std::string& text);
// A message before any platform exists.
void write_standard_error(const std::string& text);
// The message for a failed write to standard output, with its line end.
std::string output_error_text(int error);

}  // namespace zelk
