/*
 * Stands in for the machine in tests: it plays back scripted keys, records output, keeps disk
 * images and output files in memory, and makes chosen operations fail. One State holds what the
 * platform's methods share, and its Watch observes the drive map, so that a transfer meets the
 * test's hook and the injected faults first and is logged afterwards. Keys must be queued before
 * the program asks for them, because an empty queue ends the run instead of waiting. MemoryFiles
 * maps full paths to entries; its folder and handle numbers are indexes into lists of such paths.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "volume/drive_map.h"
#include "os/program_exit.h"
#include "os/volume_store.h"

namespace zelk {

struct FakePlatform::State {
  struct Key {
    uint8_t code;
    // What key_waiting reports while this key is at the front; reading the key ignores it.
    bool waiting;
  };

  DriveMap drives;
  // Not owned: the stores belong to the drive map, and these pointers only let tests reach the
  // bytes and the read-only switch.
  std::vector<MemoryStore*> images;
  MemoryFiles files;
  std::string probe_error;

  std::deque<Key> keys;
  std::vector<Output> output;
  std::vector<Transfer> transfers;

  struct SectorFault {
    bool write;
    int drive;
    uint32_t sector;
    int code;
  };
  // These stay in force after they strike, unlike the numbered faults, which are used up.
  std::vector<SectorFault> sector_faults;
  std::map<size_t, int> numbered_faults;  // absolute transfer number
  size_t transfer_number = 0;             // reads, writes and flushes so far
  int resets = 0;
  int shell_escapes = 0;

  int country = kCountryDefault;
  // The test's own observer, or null; it is called through Watch, so it can be set or changed at
  // any time.
  TransferObserver* hook = nullptr;

  // Logs every transfer of the drive map and injects the faults asked for.
  struct Watch : TransferObserver {
    State& state;
    explicit Watch(State& s) : state(s) {}
    int before(Kind kind, int drive, Sector first, uint32_t count) override {
      int result = state.hook != nullptr
                       ? state.hook->before(kind, drive, first, count)
                       : kTransferOk;
      if (kind == Kind::Flush) {
        ++state.resets;
        // A flush takes a transfer number like a read or write, but it covers no sectors, so only
        // a numbered fault can hit it.
        const int injected = state.injected(true, -1, 0, 0, false);
        return result != kTransferOk ? result : injected;
      }
      // Asked even when the hook has already failed the transfer, so that the numbering advances
      // and a fault set for this number is used up. The hook's code still wins over the injected
      // one.
      const int injected =
          state.injected(kind == Kind::Write, drive, first, count, true);
      return result != kTransferOk ? result : injected;
    }
    void after(Kind kind, int drive, Sector first, uint32_t count,
               int result) override {
      if (state.hook != nullptr) state.hook->after(kind, drive, first, count, result);
      // Flushes show up in the reset count, not in the transfer log.
      if (kind == Kind::Flush) return;
      state.transfers.push_back(
          {kind == Kind::Write, drive, first, count, result});
    }
  };
  Watch watch{*this};
  bool utf8_locale = false;
  bool console_terminal = false;
  bool screen_terminal = false;
  int columns = 80;
  uintptr_t probe_address = 0x12345678;
  std::optional<size_t> refuse_from;

  void emit(Stream stream, const char* text, size_t length) {
    // Consecutive writes to one stream are joined into one entry, so a new entry means that the
    // stream changed. Writing "a" and "b" to the console and then "c" to the screen leaves two
    // entries, "ab" and "c".
    if (output.empty() || output.back().stream != stream) {
      output.push_back(Output{stream, std::string()});
    }
    output.back().text.append(text, length);
  }

  // Leaves by exception, so the test gets control back where a blocking read would hang; the
  // message is in the error stream by then.
  [[noreturn]] void end_of_input() {
    static constexpr char kMessage[] = "zelk: end of input\n";
    emit(Stream::Error, kMessage, sizeof kMessage - 1);
    throw ProgramExit{1};
  }

  uint8_t take_key() {
    if (keys.empty()) end_of_input();
    const uint8_t code = keys.front().code;
    keys.pop_front();
    return code;
  }

  // The injected code for the next transfer, or kTransferOk.
  int injected(bool write, int drive, Sector first, uint32_t count,
               bool counts_sectors) {
    // Counted before any fault is looked up, so failed transfers take a number too.
    const size_t number = transfer_number++;
    auto numbered = numbered_faults.find(number);
    if (numbered != numbered_faults.end()) {
      const int code = numbered->second;
      // Erased so that it strikes once; a retry gets the next number and can succeed.
      numbered_faults.erase(numbered);
      return code;
    }
    if (!counts_sectors) return kTransferOk;
    for (const SectorFault& f : sector_faults) {
      // The range is half open: a transfer of 3 sectors from sector 10 is hit by faults on 10, 11
      // and 12, but not on 13. The first matching fault in the order of the fail_sector calls
      // gives the code.
      if (f.write == write && f.drive == drive && f.sector >= first &&
          uint64_t{f.sector} < first + count) {
        return f.code;
      }
    }
    return kTransferOk;
  }

  std::string text_of(Stream stream) const {
    std::string text;
    for (const Output& o : output) {
      if (o.stream == stream) text += o.text;
    }
    return text;
  }
};

FakePlatform::FakePlatform() : state_(new State) {
  // The drive map keeps reaching into State through this observer, so State must stay at one
  // address while the map is in use.
  state_->drives.set_observer(&state_->watch);
}
FakePlatform::~FakePlatform() { delete state_; }

int FakePlatform::add_image(std::vector<uint8_t> bytes) {
  auto store = std::make_unique<MemoryStore>(std::move(bytes));
  // The pointer is taken before the store is moved away; the move changes the owner, not the
  // address.
  state_->images.push_back(store.get());
  return state_->drives.add(std::move(store), state_->probe_error,
                            "image " + std::to_string(state_->images.size() - 1),
                            "read-only");
}

DriveMap& FakePlatform::drives() { return state_->drives; }

void FakePlatform::set_transfer_hook(TransferObserver* hook) {
  state_->hook = hook;
}

const std::string& FakePlatform::probe_error() const {
  return state_->probe_error;
}

std::vector<uint8_t>& FakePlatform::image(size_t index) {
  return state_->images.at(index)->bytes();
}

void FakePlatform::set_read_only(size_t index, bool read_only) {
  state_->images.at(index)->set_read_only(read_only);
}

MemoryFiles& FakePlatform::files() { return state_->files; }

OutputFiles& FakePlatform::output_files() { return state_->files; }

void FakePlatform::error_message(const std::string& text) {
  state_->emit(Stream::Error, text.data(), text.size());
}

bool FakePlatform::japanese_locale() { return state_->country == kCountryJapan; }

void MemoryFiles::put(const std::string& path, std::vector<uint8_t> bytes) {
  files_[path].bytes = std::move(bytes);
}

void MemoryFiles::set_capacity(size_t bytes, int error) {
  capacity_ = bytes;
  full_error_ = error;
}

size_t MemoryFiles::held() const {
  size_t total = 0;
  for (const auto& [path, file] : files_) total += file.bytes.size();
  return total;
}

// An existing folder is an error only when a fresh one is asked for, but an entry that is no
// folder gives ENOTDIR either way. Parent folders are not checked or created.
int MemoryFiles::make_directory(const std::string& path, bool fresh) {
  auto found = files_.find(path);
  if (found != files_.end()) {
    if (!found->second.folder) return ENOTDIR;
    return fresh ? EEXIST : 0;
  }
  files_[path].folder = true;
  return 0;
}

// The entry is neither a folder nor free: opening it as a folder gives ENOTDIR, and creating a
// file there gives EEXIST.
void MemoryFiles::put_link(const std::string& path) {
  files_[path] = File{};
  files_[path].link = true;
}

std::string MemoryFiles::in(int folder, const std::string& name) const {
  return folders_.at(static_cast<size_t>(folder)) + "/" + name;
}

size_t MemoryFiles::open_folders() const {
  return static_cast<size_t>(
      std::count(folder_open_.begin(), folder_open_.end(), true));
}

int MemoryFiles::open_folder(const std::string& path, int& folder) {
  auto found = files_.find(path);
  if (found == files_.end() || !found->second.folder) return ENOTDIR;
  folder = static_cast<int>(folders_.size());
  // Both lists grow together and never shrink, so a folder's number stays valid for its path after
  // other folders are closed.
  folders_.push_back(path);
  folder_open_.push_back(true);
  return 0;
}

// With fresh set, whatever already has the name gives EEXIST, even a file; without it, an existing
// folder is simply opened.
int MemoryFiles::make_folder_at(int parent, const std::string& name,
                                bool fresh, int& folder) {
  const std::string path = in(parent, name);
  auto found = files_.find(path);
  if (found != files_.end()) {
    if (fresh) return EEXIST;
    if (!found->second.folder) return ENOTDIR;
  } else {
    files_[path].folder = true;
  }
  return open_folder(path, folder);
}

void MemoryFiles::close_folder(int folder) {
  folder_open_.at(static_cast<size_t>(folder)) = false;
}

int MemoryFiles::remove_file_at(int folder, const std::string& name) {
  return remove_file(in(folder, name));
}

int MemoryFiles::create_file_at(int folder, const std::string& name,
                                int& handle) {
  const std::string path = in(folder, name);
  if (files_.count(path) != 0) return EEXIST;
  files_[path] = File{};
  handle = static_cast<int>(handles_.size());
  // A handle stands for a path, not for the entry itself, so rename_new_at has to update this
  // list.
  handles_.push_back(path);
  return 0;
}

int MemoryFiles::write_file(int handle, const uint8_t* data, size_t length) {
  File& file = files_.at(handles_.at(static_cast<size_t>(handle)));
  // The limit is on the bytes of all files together. With a capacity of 100 and 90 held, 10 more
  // bytes fit exactly, while 20 store the first 10 and return the error. The min keeps the room at
  // 0, not wrapped round, when the capacity was set below what is already held.
  if (capacity_ && held() + length > *capacity_) {
    // A full disk takes what fits, then fails.
    const size_t room = *capacity_ - std::min(*capacity_, held());
    file.bytes.insert(file.bytes.end(), data, data + room);
    return full_error_;
  }
  file.bytes.insert(file.bytes.end(), data, data + length);
  return 0;
}

int MemoryFiles::close_file(int handle, const LocalTime* time) {
  // Looked up with find, since the file may have been removed while its handle was open; closing
  // it then still succeeds.
  auto found = files_.find(handles_.at(static_cast<size_t>(handle)));
  if (found != files_.end() && time != nullptr) found->second.time = *time;
  return 0;
}

int MemoryFiles::remove_file(const std::string& path) {
  return files_.erase(path) == 1 ? 0 : ENOENT;
}

int MemoryFiles::remove_directory(const std::string& path) {
  auto found = files_.find(path);
  if (found == files_.end()) return ENOENT;
  if (!found->second.folder) return ENOTDIR;
  // The slash keeps siblings apart: "out2/a" does not make "out" count as not empty, but "out/a/b"
  // does.
  const std::string inside = path + "/";
  for (const auto& [name, file] : files_) {
    if (name.compare(0, inside.size(), inside) == 0) return ENOTEMPTY;
  }
  files_.erase(found);
  return 0;
}

int MemoryFiles::rename_new_at(int folder, const std::string& from_name,
                               const std::string& to_name) {
  const std::string from = in(folder, from_name);
  const std::string to = in(folder, to_name);
  auto found = files_.find(from);
  if (found == files_.end()) return ENOENT;
  // Never replaces an entry; renaming a file to its own name gives EEXIST as well.
  if (files_.count(to) != 0) return EEXIST;
  File file = std::move(found->second);
  files_.erase(found);
  files_[to] = std::move(file);
  // Open handles follow the file to its new name, so later writes and the time set on closing
  // still reach it.
  for (std::string& path : handles_) {
    if (path == from) path = to;
  }
  return 0;
}

// These keys count as already pressed, so key_waiting sees them; those from answer arrive only
// when the program reads. Both share one queue, and an answer key at the front hides typed-ahead
// keys behind it.
void FakePlatform::type_ahead(std::string_view keys) {
  for (char c : keys) state_->keys.push_back({static_cast<uint8_t>(c), true});
}

void FakePlatform::answer(std::string_view keys) {
  for (char c : keys) state_->keys.push_back({static_cast<uint8_t>(c), false});
}

size_t FakePlatform::keys_left() const { return state_->keys.size(); }

const std::vector<FakePlatform::Output>& FakePlatform::output() const {
  return state_->output;
}

std::string FakePlatform::console_text() const {
  return state_->text_of(Stream::Console);
}
std::string FakePlatform::screen_text() const {
  return state_->text_of(Stream::Screen);
}
std::string FakePlatform::error_text() const {
  return state_->text_of(Stream::Error);
}

// Joins all streams in the order they were written, which the texts of single streams cannot show.
std::string FakePlatform::transcript() const {
  std::string text;
  for (const Output& o : state_->output) text += o.text;
  return text;
}

void FakePlatform::clear_output() { state_->output.clear(); }

const std::vector<FakePlatform::Transfer>& FakePlatform::transfers() const {
  return state_->transfers;
}

void FakePlatform::fail_sector(bool write, int drive, uint32_t sector,
                               int code) {
  state_->sector_faults.push_back({write, drive, sector, code});
}

void FakePlatform::fail_transfer_number(size_t index, int code) {
  // The index counts from now, with 0 for the next transfer: after 5 transfers, index 2 sets the
  // fault on number 7, the third from here.
  state_->numbered_faults[state_->transfer_number + index] = code;
}

int FakePlatform::reset_count() const { return state_->resets; }
int FakePlatform::shell_escape_count() const { return state_->shell_escapes; }

void FakePlatform::set_country_code(int code) { state_->country = code; }
void FakePlatform::set_current_drive(int drive) {
  state_->drives.set_current_drive(drive);
}
void FakePlatform::set_current_directory(int drive_number,
                                         std::string directory) {
  state_->drives.set_current_directory(drive_number, std::move(directory));
}
void FakePlatform::set_utf8_locale(bool yes) { state_->utf8_locale = yes; }
void FakePlatform::set_console_terminal(bool yes) {
  state_->console_terminal = yes;
}
void FakePlatform::set_screen_terminal(bool yes) {
  state_->screen_terminal = yes;
}
void FakePlatform::set_screen_columns(int columns) {
  state_->columns = columns;
}
void FakePlatform::set_probe_address(uintptr_t address) {
  state_->probe_address = address;
}
void FakePlatform::refuse_allocations_from(size_t bytes) {
  state_->refuse_from = bytes;
}

std::string FakePlatform::read_line() {
  // DOS buffered input: at most 127 characters are kept, the rest of the
  // line is taken and dropped; Enter echoes only CR.
  static constexpr size_t kMaxLine = 127;
  std::string line;
  for (;;) {
    const uint8_t key = state_->take_key();
    if (key == '\r' || key == '\n') {
      // CR LF counts as one Enter. From "ab\r\nc" the line is "ab" and only "c" stays queued; a
      // left-over LF would end the next line at once as empty.
      if (key == '\r' && !state_->keys.empty() &&
          state_->keys.front().code == '\n') {
        state_->keys.pop_front();
      }
      break;
    }
    // Characters past the limit are neither kept nor echoed, but the loop goes on taking them
    // until Enter.
    if (line.size() < kMaxLine) {
      line += static_cast<char>(key);
      const char echo = static_cast<char>(key);
      state_->emit(Stream::Screen, &echo, 1);
    }
  }
  state_->emit(Stream::Screen, "\r", 1);
  return line;
}

uint8_t FakePlatform::read_key() { return state_->take_key(); }

bool FakePlatform::key_waiting() {
  return !state_->keys.empty() && state_->keys.front().waiting;
}

void FakePlatform::write_console(const char* text, size_t length) {
  state_->emit(Stream::Console, text, length);
}

void FakePlatform::put_char_direct(uint8_t byte) {
  const char c = static_cast<char>(byte);
  state_->emit(Stream::Screen, &c, 1);
}

bool FakePlatform::utf8_locale() { return state_->utf8_locale; }
bool FakePlatform::console_is_terminal() { return state_->console_terminal; }
bool FakePlatform::screen_is_terminal() { return state_->screen_terminal; }
int FakePlatform::screen_columns() { return state_->columns; }

void FakePlatform::shell_escape() { ++state_->shell_escapes; }

uintptr_t FakePlatform::allocation_probe() { return state_->probe_address; }

bool FakePlatform::refuse_allocation(size_t bytes) {
  // The limit itself is refused: with 4096 set, 4095 bytes pass and 4096 do not. With no limit
  // set, nothing is refused.
  return state_->refuse_from && bytes >= *state_->refuse_from;
}

}  // namespace zelk
