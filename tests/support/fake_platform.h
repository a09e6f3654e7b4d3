#pragma once
// The platform of the tests: volumes in memory built from byte arrays,
// scripted keys, the console stream and the screen captured in one ordered
// log, a record of every disk transfer, and transfer errors injected per
// sector or per transfer. The whole program runs in-process against it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volume/drive_map.h"
#include "os/platform.h"

namespace zelk {

// The host's folder tree of a test, in memory: paths as given, a folder or
// a file each.
class MemoryFiles : public OutputFiles {
 public:
  struct File {
    bool folder = false;
    bool link = false;  // a symbolic link: neither a folder nor a file
    std::vector<uint8_t> bytes;
    std::optional<LocalTime> time;
  };
  const std::map<std::string, File>& files() const { return files_; }
  // Adds a file as if it were there before the run.
  void put(const std::string& path, std::vector<uint8_t> bytes);
  // Adds a symbolic link, which the copy-out must never go through.
  void put_link(const std::string& path);
  // Writes that would make the files hold more than this many bytes fail
  // with the error, as on a full disk.
  void set_capacity(size_t bytes, int error = ENOSPC);

  int make_directory(const std::string& path, bool fresh) override;
  int open_folder(const std::string& path, int& folder) override;
  int make_folder_at(int parent, const std::string& name, bool fresh,
                     int& folder) override;
  void close_folder(int folder) override;
  int create_file_at(int folder, const std::string& name,
                     int& handle) override;
  int write_file(int handle, const uint8_t* data, size_t length) override;
  int close_file(int handle, const LocalTime* time) override;
  int remove_file(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  int remove_file_at(int folder, const std::string& name) override;
  int rename_new_at(int folder, const std::string& from,
                    const std::string& to) override;
  // Folder handles not closed yet.
  size_t open_folders() const;

 private:
  size_t held() const;
  std::string in(int folder, const std::string& name) const;
  std::vector<std::string> folders_;  // the path of each folder handle
  std::vector<bool> folder_open_;
  std::map<std::string, File> files_;
  std::vector<std::string> handles_;  // the path of each handle
  std::optional<size_t> capacity_;
  int full_error_ = ENOSPC;
};

class FakePlatform : public Platform {
 public:
  enum class Stream { Console, Screen, Error };
  struct Output {
    Stream stream;
    std::string text;
  };
  struct Transfer {
    bool write;
    int drive;
    Sector first_sector;
    uint32_t count;
    int result;  // kTransferOk or the code returned
  };

  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Volumes. add_image probes the bytes exactly as the Linux platform probes
  // an --image file (boot sector, else MBR partitions) and maps drive letters
  // by the same rule; it returns the number of drives it mapped (0 when the
  // image holds no usable volume; probe_error() then says why).
  int add_image(std::vector<uint8_t> bytes);
  const std::string& probe_error() const;
  std::vector<uint8_t>& image(size_t index = 0);
  void set_read_only(size_t index, bool read_only);
  // The folders and files a copy-out made.
  MemoryFiles& files();

  // Keys. type_ahead keys are waiting already (key_waiting is true for
  // them); answer keys arrive only when asked for (key_waiting is false
  // while one of them is next). Both append to one queue. When the queue is
  // empty, read_key and read_line write "zelk: end of input\n" to the error
  // stream and end the program with status 1.
  void type_ahead(std::string_view keys);
  void answer(std::string_view keys);
  size_t keys_left() const;

  // Output, in the order it was made. Adjacent writes to one stream are
  // merged into one entry.
  const std::vector<Output>& output() const;
  std::string console_text() const;
  std::string screen_text() const;
  std::string error_text() const;
  // Everything in order, screen bytes included (the user's view of a
  // terminal).
  std::string transcript() const;
  void clear_output();

  // The run's drives, made from the images added: what the tests hand to
  // the program and to the disk code.
  DriveMap& drives();
  // Sees every transfer too, before the fake's own faults are looked at
  // (a test's decorator notes and fails transfers there).
  void set_transfer_hook(TransferObserver* hook);

  // Transfers: every sector read and write in order (flushes are counted
  // by reset_count, not listed). A failed one moves no byte.
  const std::vector<Transfer>& transfers() const;
  // Every transfer of that kind on that drive that touches the sector fails.
  void fail_sector(bool write, int drive, uint32_t sector, int code);
  // The transfer with this 0-based index (counting every read and write and
  // flush from now on) fails with the code.
  void fail_transfer_number(size_t index, int code);
  int reset_count() const;
  int shell_escape_count() const;

  // Environment.
  void set_country_code(int code);  // 81: the locale names Japan
  void set_current_drive(int drive);
  void set_current_directory(int drive_number, std::string directory);
  // The locale's charset is UTF-8 (default: not).
  void set_utf8_locale(bool yes);
  void set_console_terminal(bool yes);
  void set_screen_terminal(bool yes);
  void set_screen_columns(int columns);
  void set_probe_address(uintptr_t address);  // default 0x12345678
  void refuse_allocations_from(size_t bytes);  // refuse blocks this large

  // Platform.
  OutputFiles& output_files() override;
  void error_message(const std::string& text) override;
  bool japanese_locale() override;
  std::string read_line() override;
  uint8_t read_key() override;
  bool key_waiting() override;
  void write_console(const char* text, size_t length) override;
  void put_char_direct(uint8_t byte) override;
  bool utf8_locale() override;
  bool console_is_terminal() override;
  bool screen_is_terminal() override;
  int screen_columns() override;
  void shell_escape() override;
  uintptr_t allocation_probe() override;
  bool refuse_allocation(size_t bytes) override;

 private:
  struct State;
  State* state_;
};

}  // namespace zelk
