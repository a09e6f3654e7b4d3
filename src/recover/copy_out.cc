#include "recover/copy_out.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#include "console/streams.h"
#include "console/utf16_text.h"
#include "console/short_name_text.h"
#include "volume/drive_map.h"
#include "volume/sector_io.h"
#include "volume/written_short_name.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// The most bytes one copy inside the system is asked for.
constexpr uint32_t kMostCopiedBytes = 64u << 20;

// Enough for any folder a person fills by hand; past it something is wrong.
constexpr unsigned kMostNumberedNames = 100000;

// A path made of long names is UTF-8, not the Shift-JIS the console's
// other text is: it is shown as a long name is.
[[noreturn]] void fail(const std::string& path, int error,
                       const char* what_else) {
  console << "zelk: ";
  console.write_utf8_data(path);
  console << ": " << std::strerror(error) << what_else << "\n";
  throw ProgramExit{1};
}

std::string join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

const LocalTime* entry_local_time(const DirectoryList& list, uint32_t i,
                                  LocalTime& time) {
  return dos_local_time(entry_date(list, i), entry_time(list, i), time);
}

// The folders this run restored, by the path copy_out_entry returned: the
// parent's handle (-1 for DIR, whose handle is gone by then) and the name
// given, until CopyFolder opens it.
std::map<std::string, std::pair<int, std::string>>& made_folders() {
  static std::map<std::string, std::pair<int, std::string>> made;
  return made;
}

// A name too long for Linux is cut, and said so once per name.
std::string fitted(const std::string& name) {
  if (name.size() > kMostNameBytes) {
    console << "zelk: a name of " << static_cast<uint32_t>(name.size())
            << " bytes is longer than Linux allows; it is shortened\n";
  }
  return numbered_name(name, 0);
}

// Makes the first free name of name, name (1), name (2)... in the folder
// as a new folder. Its name in the folder is flushed at once unless
// unflushed is given (a group flushes it with its own), so that a power cut
// never loses a folder said done.
std::string make_unique_folder(int folder, bool in_top,
                               const std::string& directory,
                               const std::string& name,
                               bool* unflushed = nullptr) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string numbered = numbered_name(name, n);
    const std::string path = join(directory, numbered);
    int made = -1;
    int error = files.make_folder_at(folder, numbered, true, made);
    if (error == 0) {
      files.close_folder(made);
      made_folders()[path] = {in_top ? -1 : folder, numbered};
      if (unflushed != nullptr) {
        *unflushed = true;
      } else if ((error = files.flush_folder(folder)) != 0) {
        fail(directory, error, "");
      }
      return path;
    }
    if (error != EEXIST) fail(path, error, "");
  }
  fail(join(directory, name), EEXIST, "");
}

// The names create_temporary gives, exactly.
bool temporary_name(const std::string& name) {
  constexpr size_t kHead = 6, kTail = 5;  // ".zelk-", ".part"
  if (name.size() <= kHead + kTail || name.compare(0, kHead, ".zelk-") != 0 ||
      name.compare(name.size() - kTail, kTail, ".part") != 0) {
    return false;
  }
  const std::string number = name.substr(kHead, name.size() - kHead - kTail);
  if (number.size() > 5 || number[0] == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(number) < kMostNumberedNames;
}

// The temporary files a killed run left in a folder it wrote: nothing of
// them is anyone's but this program's, and a run still writing there keeps
// them. A folder that cannot be listed (one that may be written but not
// read) keeps them: the copy-out goes on.
void remove_leftovers(int folder, const std::string& path) {
  unsigned removed = 0;
  const int error =
      platform().output_files().remove_files_at(folder, temporary_name, removed);
  if (error != 0) fail(path, error, "");
}

// A fresh file that no other name of the folder is: ".zelk-1.part",
// ".zelk-2.part"...
// A group starts after the names it holds already.
std::string create_temporary(int folder, const std::string& directory,
                             int& handle, unsigned* next = nullptr) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = next != nullptr ? *next : 1; n < kMostNumberedNames;
       ++n) {
    const std::string name = ".zelk-" + std::to_string(n) + ".part";
    const int error = files.create_file_at(folder, name, handle);
    if (error == 0) {
      if (next != nullptr) *next = n + 1;
      return name;
    }
    if (error != EEXIST) fail(join(directory, name), error, "");
  }
  fail(join(directory, ".zelk-1.part"), EEXIST, "");
}

// A file being written into DIR under a temporary name: removed again
// unless it was finished, whichever way the program ends meanwhile (a
// failed write, a failed read of the volume).
class PartialFile {
 public:
  // The messages name the file by the name it is meant to get.
  // unnamed: first tried without a name (false after, when refused).
  PartialFile(int folder, const std::string& directory,
              const std::string& name, unsigned* next = nullptr,
              bool* unnamed = nullptr)
      : folder_(folder),
        directory_(directory),
        name_(name),
        shown_(join(directory, name)) {
    if (unnamed != nullptr && *unnamed) {
      const int error =
          platform().output_files().create_unnamed_at(folder, handle_);
      if (error == 0) return;
      if (error != EOPNOTSUPP) fail(shown_, error, "");
      *unnamed = false;
    }
    temporary_ = create_temporary(folder, directory, handle_, next);
  }
  ~PartialFile() {
    OutputFiles& files = platform().output_files();
    // A file without a name goes with its handle.
    if (handle_ >= 0 && temporary_.empty()) {
      files.close_file_unflushed(handle_, nullptr);
    } else if (handle_ >= 0) {
      files.close_file(handle_, nullptr);
    }
    if (!finished_ && !temporary_.empty()) {
      files.remove_file_at(folder_, temporary_);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  void write(const uint8_t* data, size_t length) {
    int error = platform().output_files().write_file(handle_, data, length);
    if (error != 0) fail(shown_, error, "; the partial file is removed");
  }
  // The bytes copied inside the system; false when they must be read and
  // written here (a fault of the image is reported by that read).
  bool copies() const { return copies_; }
  bool copy(int source, uint64_t offset, size_t length) {
    if (!copies_) return false;
    const int error = platform().output_files().copy_into_file(
        handle_, source, offset, length);
    if (error == 0) return true;
    copies_ = false;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
      fail(shown_, error, "; the partial file is removed");
    }
    return false;
  }
  // Closes the file and gives it the first free name of name, name (1)...;
  // returns that path.
  std::string finish(const LocalTime* time) {
    OutputFiles& files = platform().output_files();
    int error = files.close_file(handle_, time);
    handle_ = -1;
    if (error != 0) fail(shown_, error, "; the partial file is removed");
    for (unsigned n = 0; n < kMostNumberedNames; ++n) {
      const std::string numbered = numbered_name(name_, n);
      const std::string path = join(directory_, numbered);
      error = files.rename_new_at(folder_, temporary_, numbered);
      if (error == 0) {
        finished_ = true;
        return path;
      }
      if (error != EEXIST) fail(path, error, "; the partial file is removed");
    }
    fail(shown_, EEXIST, "; the partial file is removed");
  }
  // Closes the file, whole but not flushed, and leaves it under its
  // temporary name for the group; returns that name.
  // A file without a name keeps its handle, which is handed over too.
  std::string hand_over(const LocalTime* time, int& handle) {
    OutputFiles& files = platform().output_files();
    handle = -1;
    if (temporary_.empty()) {
      const int error = files.set_file_time(handle_, time);
      if (error != 0) fail(shown_, error, "; the partial file is removed");
      handle = handle_;
      handle_ = -1;
      finished_ = true;
      return {};
    }
    const int error = files.close_file_unflushed(handle_, time);
    handle_ = -1;
    if (error != 0) fail(shown_, error, "; the partial file is removed");
    finished_ = true;
    return temporary_;
  }

 private:
  int folder_;
  std::string directory_;
  std::string name_;
  std::string shown_;
  std::string temporary_;
  int handle_ = -1;
  bool finished_ = false;
  bool copies_ = true;  // copy() is worth trying
};

// The first free name of name, name (1)... for a file flushed already,
// by its temporary name or, without one, by its handle.
int give_name(int folder, const std::string& temporary, int handle,
              const std::string& name, std::string& given) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    given = numbered_name(name, n);
    const int error =
        temporary.empty()
            ? files.link_new_unflushed_at(handle, folder, given)
            : files.rename_new_unflushed_at(folder, temporary, given);
    if (error != EEXIST) return error;
  }
  given = name;
  return EEXIST;
}

}  // namespace

int CopyOutGroup::folder_handle(CopyOut& copy_out, CopyFolder* into) {
  if (into == nullptr) {
    if (top_ == nullptr) top_ = std::make_unique<CopyFolder>(copy_out.directory);
    into = top_.get();
  }
  folder_ = into;
  return into->handle();
}

void CopyOutGroup::name_part(std::vector<Waiting>& part,
                             std::vector<std::string>& paths) {
  OutputFiles& files = platform().output_files();
  const int folder = folder_->handle();
  const std::string& directory = folder_->path();
  paths.reserve(paths.size() + part.size());
  size_t named = 0;
  int error = 0;
  for (; named < part.size(); ++named) {
    Waiting& file = part[named];
    std::string given;
    error = give_name(folder, file.temporary, file.handle, file.name, given);
    if (error != 0) break;
    if (file.handle >= 0) {
      // Its bytes are on the disk already: a failed close loses nothing.
      (void)files.close_file_unflushed(file.handle, nullptr);
      file.handle = -1;
    }
    paths.push_back(join(directory, given));
  }
  if (error != 0) {
    const std::string path = join(directory, part[named].name);
    part.erase(part.begin(), part.begin() + static_cast<long>(named));
    fail(path, error,
         part.size() == 1 ? "; the partial file is removed"
                          : "; the partial files are removed");
  }
  part.clear();
}

void CopyOutGroup::finish_part(std::vector<std::string>& paths) {
  if (!flush_started_) return;
  flush_started_ = false;
  const int error = platform().output_files().finish_flush();
  if (error != 0) {
    fail(join(folder_->path(), flushing_.front().name), error,
         flushing_.size() == 1 ? "; the partial file is removed"
                               : "; the partial files are removed");
  }
  paths.insert(paths.end(), std::make_move_iterator(named_.begin()),
               std::make_move_iterator(named_.end()));
  named_.clear();
  name_part(flushing_, named_);
}

std::vector<std::string> CopyOutGroup::advance() {
  // Files with temporary names, and a few files, are flushed at once.
  if (files_.size() <= kMostFlushedAlone ||
      !std::all_of(files_.begin(), files_.end(),
                   [](const Waiting& file) { return file.handle >= 0; })) {
    return flush();
  }
  OutputFiles& files = platform().output_files();
  if (early_) {
    files.wait_early_flush();
    early_ = false;
  }
  std::vector<std::string> paths;
  finish_part(paths);
  flushing_ = std::move(files_);
  files_.clear();
  bytes_ = 0;
  next_temporary_ = 1;
  unnamed_ = 0;
  // The part's bytes, and the names just given, go to the disk while the
  // next part is written; no name is given to a file before its flush.
  files.start_flush(folder_->handle());
  flush_started_ = true;
  return paths;
}

std::vector<std::string> CopyOutGroup::flush() {
  std::vector<std::string> paths;
  if (empty()) return paths;
  OutputFiles& files = platform().output_files();
  const int folder = folder_->handle();
  const std::string& directory = folder_->path();
  const bool folders_made = names_unflushed_;
  names_unflushed_ = false;
  if (early_) {
    files.wait_early_flush();
    early_ = false;
  }
  finish_part(paths);
  if (files_.empty()) {
    // Only folders were made, or names given: they, once for the lot.
    int error = folders_made ? files.flush_file_system(folder) : 0;
    if (error == 0) error = files.flush_folder(folder);
    if (error != 0) fail(directory, error, "");
    paths.insert(paths.end(), std::make_move_iterator(named_.begin()),
                 std::make_move_iterator(named_.end()));
    named_.clear();
    return paths;
  }
  const std::string first = join(directory, files_.front().name);
  const char* removed = files_.size() == 1 ? "; the partial file is removed"
                                           : "; the partial files are removed";
  // Every byte on the disk before any name points at it. A few files
  // without names are flushed by their handles: a flush of the whole file
  // system would wait for other programs' writes too.
  const bool by_handles =
      files_.size() <= kMostFlushedAlone &&
      std::all_of(files_.begin(), files_.end(),
                  [](const Waiting& file) { return file.handle >= 0; });
  int error = 0;
  if (by_handles) {
    for (const Waiting& file : files_) {
      if ((error = files.flush_file(file.handle)) != 0) break;
    }
  } else {
    error = files.flush_file_system(folder);
  }
  if (error != 0) fail(first, error, removed);
  paths.insert(paths.end(), std::make_move_iterator(named_.begin()),
               std::make_move_iterator(named_.end()));
  named_.clear();
  unnamed_ = 0;
  name_part(files_, paths);
  bytes_ = 0;
  next_temporary_ = 1;
  error = files.flush_folder(folder);
  // The names may be lost to a power cut: none of them is said done.
  if (error != 0) fail(directory, error, "");
  return paths;
}

void CopyOutGroup::discard() {
  OutputFiles& files = platform().output_files();
  if (early_) {
    files.wait_early_flush();
    early_ = false;
  }
  if (flush_started_) {
    (void)files.finish_flush();
    flush_started_ = false;
  }
  for (const Waiting& file : flushing_) {
    if (file.handle >= 0) files.close_file_unflushed(file.handle, nullptr);
  }
  if (!files_.empty()) {
    const int folder = folder_->handle();
    for (const Waiting& file : files_) {
      if (file.handle >= 0) {
        files.close_file_unflushed(file.handle, nullptr);
      } else {
        files.remove_file_at(folder, file.temporary);
      }
    }
  }
  files_.clear();
  flushing_.clear();
  named_.clear();
  bytes_ = 0;
  next_temporary_ = 1;
  unnamed_ = 0;
  names_unflushed_ = false;
  folder_ = nullptr;
  top_.reset();
}

bool CopyOutGroup::may_be_unnamed() {
  if (!unnamed_asked_) {
    most_unnamed_ = platform().output_files().most_unnamed_files();
    unnamed_asked_ = true;
  }
  return !unnamed_refused_ && most_unnamed_ != 0;
}

void CopyOutGroup::hold(std::string temporary, std::string name, int handle,
                        uint64_t bytes) {
  if (handle >= 0) {
    ++unnamed_;
  } else {
    unnamed_refused_ = true;
  }
  files_.push_back({std::move(temporary), std::move(name), handle});
  const bool half = bytes_ < kMostBytes / 2 && bytes_ + bytes >= kMostBytes / 2;
  bytes_ += bytes;
  // Half full: the first half goes to the disk while the rest is written.
  if (!early_ && !flush_started_ &&
      (files_.size() == kMostFiles / 2 || (half && files_.size() > 1))) {
    platform().output_files().start_early_flush(folder_->handle());
    early_ = true;
  }
}

std::string write_new_file(CopyOut& copy_out, CopyFolder* into,
                           const std::string& name, const LocalTime* time,
                           const std::function<void(const ByteSink&)>& fill,
                           CopyOutGroup* group) {
  ++copy_out.copied;
  CopyFolder top(copy_out.directory);
  if (group != nullptr) {
    group->folder_handle(copy_out, into);
    into = group->folder_;
  }
  if (into == nullptr) into = &top;
  const std::string fitted_name = fitted(name);
  bool unnamed = group != nullptr && group->may_be_unnamed();
  PartialFile file(into->handle(), into->path(), fitted_name,
                   group != nullptr ? &group->next_temporary_ : nullptr,
                   group != nullptr ? &unnamed : nullptr);
  // A break would leave half a file behind.
  BreakHold hold;
  uint64_t bytes = 0;
  fill([&file, &bytes](const uint8_t* data, size_t length) {
    file.write(data, length);
    bytes += length;
  });
  if (group == nullptr) return file.finish(time);
  int handle = -1;
  std::string temporary = file.hand_over(time, handle);
  group->hold(std::move(temporary), fitted_name, handle, bytes);
  return {};
}

std::string make_new_folder(CopyOut& copy_out, CopyFolder* into,
                            const std::string& name) {
  ++copy_out.copied;
  CopyFolder top(copy_out.directory);
  if (into == nullptr) into = &top;
  const int folder = into->handle();
  return make_unique_folder(folder, into == &top, into->path(), fitted(name));
}

void prepare_copy_out(CopyOut& copy_out) {
  made_folders().clear();
  OutputFiles& files = platform().output_files();
  int error = files.make_directory(copy_out.directory, true);
  copy_out.made_directory = error == 0;
  if (error == EEXIST) error = files.make_directory(copy_out.directory, false);
  if (error != 0) fail(copy_out.directory, error, "");
  if (!copy_out.made_directory) {
    CopyFolder top(copy_out.directory);
    remove_leftovers(top.handle(), copy_out.directory);
  }
}

void leave_no_empty_folder(const CopyOut& copy_out) {
  if (!copy_out.made_directory || copy_out.copied != 0) return;
  platform().output_files().remove_directory(copy_out.directory);
}

std::string copy_out_name(const std::string& long_name,
                          const DirectoryList& list, uint32_t i,
                          const CodePage& page) {
  if (!long_name.empty()) return safe_file_name(long_name);
  std::string name = short_name_as_written(list, i, page);
  // The host's names are in the locale's charset, not the volume's.
  if (platform().utf8_locale()) {
    name = utf16_to_utf8(short_bytes_to_utf16(page, name));
  }
  return safe_file_name(name);
}

const LocalTime* dos_local_time(uint16_t date, uint16_t clock, LocalTime& time) {
  time.year = 1980 + (date >> 9);
  time.month = (date >> 5) & 0x0F;
  time.day = date & 0x1F;
  time.hour = clock >> 11;
  time.minute = (clock >> 5) & 0x3F;
  time.second = (clock & 0x1F) * 2;
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 ||
      time.minute > 59 || time.second > 59) {
    return nullptr;
  }
  return &time;
}

std::string safe_file_name(const std::string& name) {
  std::string safe = name;
  // A long name's C1 codes, bidirectional controls and zero-width
  // characters would make the file look like another one.
  replace_hidden_characters(safe, '_');
  for (char& c : safe) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/') c = '_';
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

std::string numbered_name(const std::string& name, unsigned n) {
  size_t dot = name.rfind('.');
  // An "extension" longer than a name's room is no extension to keep.
  if (dot == 0 || dot == std::string::npos || name.size() - dot > 32) {
    dot = name.size();
  }
  const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
  const std::string extension = name.substr(dot);
  size_t keep = dot;
  const size_t room = kMostNameBytes - number.size() - extension.size();
  if (keep > room) {
    keep = room;
    // Not inside a UTF-8 sequence: back to the byte that starts one.
    while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
  }
  return name.substr(0, keep) + number + extension;
}

void claim_again(const CopyOut& copy_out, DriveContext& context) {
  auto found = copy_out.claimed.find(context.drive);
  if (found == copy_out.claimed.end()) return;
  for (const auto& [cluster, value] : found->second) {
    set_fat_entry(context, cluster, value);
  }
}

CopyFolder::CopyFolder(std::string made) : path_(std::move(made)) {
  auto found = made_folders().find(path_);
  if (found == made_folders().end()) return;  // DIR itself
  made_in_ = found->second.first;
  name_ = found->second.second;
  made_by_run_ = true;
  made_folders().erase(found);
  if (made_in_ < 0) {
    // Made in DIR: DIR's handle is opened again, by DIR's path.
    const std::string directory =
        path_.substr(0, path_.size() - name_.size() - 1);
    top_ = std::make_unique<CopyFolder>(directory.empty() ? "/" : directory);
    made_in_ = top_->handle();
  }
}

CopyFolder::~CopyFolder() {
  if (own_) platform().output_files().close_folder(handle_);
}

const std::string& CopyFolder::path() {
  handle();
  return path_;
}

// A live folder is the same folder in every run: one made by an earlier
// run is used again, its files kept and a new one numbered beside them. A
// link or a file of the name gets a numbered folder beside it.
int CopyFolder::handle() {
  if (handle_ >= 0) return handle_;
  OutputFiles& files = platform().output_files();
  // DIR is the user's own and may be a link: only what lies below it is
  // opened by handle.
  if (parent_ == nullptr && made_in_ < 0) {
    const int error = files.open_folder(path_, handle_);
    if (error != 0) fail(path_, error, "");
    own_ = true;
    return handle_;
  }
  if (parent_ == nullptr) {
    const int error = files.make_folder_at(made_in_, name_, false, handle_);
    if (error != 0) fail(path_, error, "");
    own_ = true;
    return handle_;
  }
  const int parent = parent_->handle();
  const std::string& above = parent_->path();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string numbered = numbered_name(name_, n);
    const std::string path = join(above, numbered);
    // Fresh first, to know whether this run made it: only such a folder
    // gets its entry's time.
    int error = files.make_folder_at(parent, numbered, true, handle_);
    made_by_run_ = error == 0;
    if (error == EEXIST) {
      error = files.make_folder_at(parent, numbered, false, handle_);
    }
    if (error == 0) {
      path_ = path;
      own_ = true;
      // Made or not, its name reaches the disk before a file in it is said
      // done: once per folder, for the run.
      if ((error = files.flush_folder(parent)) != 0) fail(above, error, "");
      // A live folder is written again by each run.
      remove_leftovers(handle_, path_);
      return handle_;
    }
    if (error != ENOTDIR && error != EEXIST) fail(path, error, "");
  }
  fail(join(above, name_), EEXIST, "");
}

std::string copy_out_entry(CopyOut& copy_out, DriveContext& context,
                           const DirectoryList& list, uint32_t i,
                           const std::string& long_name, CopyFolder* into,
                           CopyOutGroup* group) {
  const std::string name = fitted(
      copy_out_name(long_name, list, i, settings_of(context).short_names));
  ++copy_out.copied;
  const bool is_folder = (entry_attribute(list, i) & kAttributeDirectory) != 0;
  // A folder's name waits for the group's flush; the folder itself is no
  // file of the group.
  CopyOutGroup* folder_group = is_folder ? group : nullptr;
  if (is_folder) group = nullptr;
  if (folder_group != nullptr) {
    folder_group->folder_handle(copy_out, into);
    into = folder_group->folder_;
  }
  CopyFolder top(copy_out.directory);
  if (group != nullptr) {
    group->folder_handle(copy_out, into);
    into = group->folder_;
  }
  if (into == nullptr) into = &top;
  const int folder = into->handle();
  const std::string& directory = into->path();
  std::vector<std::pair<Cluster, Cluster>>& claimed =
      copy_out.claimed[context.drive];
  const Cluster highest = highest_cluster_number(context);
  if (is_folder) {
    // The whole chain stays claimed: the walk goes into the folder by it.
    std::unordered_set<Cluster> seen;
    for (Cluster c = entry_first_cluster(list, i);
         c >= 2 && c <= highest && seen.insert(c).second;) {
      const Cluster next = get_fat_entry(context, c);
      if (next == kFreeCluster) break;
      claimed.emplace_back(c, next);
      if (is_end_of_chain(next)) break;
      c = next;
    }
    // DIR's handle is gone by the time the folder is walked into.
    const bool in_top =
        into == &top ||
        (folder_group != nullptr && into == folder_group->top_.get());
    return make_unique_folder(
        folder, in_top, directory, name,
        folder_group != nullptr ? &folder_group->names_unflushed_ : nullptr);
  }
  bool unnamed = group != nullptr && group->may_be_unnamed();
  PartialFile file(folder, directory, name,
                   group != nullptr ? &group->next_temporary_ : nullptr,
                   group != nullptr ? &unnamed : nullptr);

  // A break would leave half a file behind.
  BreakHold hold;
  // The chain as the dialog linked it in the FAT held in memory, read a
  // run of adjacent clusters at a time and written a megabyte at a time.
  uint32_t remaining = entry_size(list, i);
  const uint32_t span = std::min(read_ahead_span(context),
                                 file_cluster_count(context, remaining));
  std::vector<uint8_t> buffer(size_t{span} * context.cluster_bytes);
  size_t held = 0;
  Cluster copied_until = 0;  // clusters before it are in the file already
  Cluster cluster = remaining == 0 ? 0 : entry_first_cluster(list, i);
  for (Cluster steps = 0; remaining > 0 && cluster >= 2 &&
                          cluster <= highest && steps < highest;
       ++steps) {
    if (held + context.cluster_bytes > buffer.size()) {
      file.write(buffer.data(), held);
      held = 0;
    }
    // A cluster in memory already still goes with its run into a copy
    // inside the system: the file's pages then start where the file does,
    // aligned as the file system's large pages want (a 1 GiB copy-out
    // spent a fifth more in the kernel on small ones).
    const bool in_memory =
        cluster >= copied_until && cluster_read_ahead(context, cluster);
    if (cluster >= copied_until && (!in_memory || file.copies())) {
      const uint32_t left =
          (remaining - 1) / context.cluster_bytes + 1;
      // A copy inside the system takes far more than a window at once.
      const uint32_t most =
          file.copies() ? std::max(span, kMostCopiedBytes / context.cluster_bytes)
                        : span;
      uint32_t run = 1;
      while (run < std::min(most, left) &&
             get_fat_entry(context, cluster + run - 1) == cluster + run) {
        ++run;
      }
      // A run of several clusters goes from the image to the file inside
      // the system, where the image allows it.
      int source = -1;
      uint64_t offset = 0;
      const uint32_t per_cluster = sectors_per_cluster(context);
      if (run > 1 && file.copies() &&
          context.drives->locate_read(
              context.drive,
              context.params->first_data_sector + (cluster - 2) * per_cluster,
              run * per_cluster, source, offset) &&
          (held == 0 || (file.write(buffer.data(), held), held = 0, true)) &&
          file.copy(source, offset,
                    std::min<size_t>(remaining,
                                     size_t{run} * context.cluster_bytes))) {
        copied_until = cluster + run;
      } else if (!in_memory) {
        read_ahead(context, cluster, std::min(run, span));
      }
    }
    const uint32_t part = std::min(remaining, context.cluster_bytes);
    if (cluster < copied_until) {
      remaining -= part;
      const Cluster next = get_fat_entry(context, cluster);
      claimed.emplace_back(cluster, next);
      if (is_end_of_chain(next)) break;
      cluster = next;
      continue;
    }
    read_cluster(context, buffer.data() + held, cluster);
    held += part;
    remaining -= part;
    const Cluster next = get_fat_entry(context, cluster);
    claimed.emplace_back(cluster, next);
    if (is_end_of_chain(next)) break;
    cluster = next;
  }
  if (held != 0) file.write(buffer.data(), held);
  LocalTime time;
  if (group != nullptr) {
    int handle = -1;
    std::string temporary =
        file.hand_over(entry_local_time(list, i, time), handle);
    group->hold(std::move(temporary), name, handle, entry_size(list, i));
    return {};
  }
  return file.finish(entry_local_time(list, i, time));
}

void set_copied_folder_time(CopyFolder& folder, const DirectoryList& list,
                            uint32_t i) {
  if (!folder.made()) return;
  LocalTime time;
  if (const LocalTime* at = entry_local_time(list, i, time)) {
    // A folder without its time is still a good copy: no message.
    (void)platform().output_files().set_folder_time(folder.handle(), *at);
  }
}

void set_made_folder_time(CopyFolder& folder, const LocalTime* time) {
  if (time == nullptr || !folder.made_by_run()) return;
  // A folder without its time is still a good copy: no message.
  (void)platform().output_files().set_folder_time(folder.handle(), *time);
}

}  // namespace zelk
