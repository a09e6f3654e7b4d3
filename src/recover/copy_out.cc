#include "recover/copy_out.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "console/streams.h"
#include "volume/sector_io.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// Enough for any folder a person fills by hand; past it something is wrong.
constexpr unsigned kMostNumberedNames = 100000;

[[noreturn]] void fail(const std::string& path, int error,
                       const char* what_else) {
  console << "zelk: " << path.c_str() << ": " << std::strerror(error)
          << what_else << "\n";
  throw ProgramExit{1};
}

std::string join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The entry's date and time; null when the fields hold no date.
const LocalTime* entry_local_time(const DirectoryList& list, uint32_t i,
                                  LocalTime& time) {
  const uint16_t date = entry_date(list, i);
  const uint16_t clock = entry_time(list, i);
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

// Makes the first free name of name, name (1), name (2)... in DIR as a
// folder.
std::string make_unique_folder(const std::string& directory,
                               const std::string& name) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string path = join(directory, numbered_name(name, n));
    const int error = files.make_directory(path, true);
    if (error == 0) return path;
    if (error != EEXIST) fail(path, error, "");
  }
  fail(join(directory, name), EEXIST, "");
}

// A fresh file that no other name of DIR is: ".zelk-1.part", ".zelk-2.part"...
std::string create_temporary(const std::string& directory, int& handle) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = 1; n < kMostNumberedNames; ++n) {
    const std::string path =
        join(directory, ".zelk-" + std::to_string(n) + ".part");
    const int error = files.create_file(path, handle);
    if (error == 0) return path;
    if (error != EEXIST) fail(path, error, "");
  }
  fail(join(directory, ".zelk-1.part"), EEXIST, "");
}

// A file being written into DIR under a temporary name: removed again
// unless it was finished, whichever way the program ends meanwhile (a
// failed write, a failed read of the volume).
class PartialFile {
 public:
  // The messages name the file by the name it is meant to get.
  PartialFile(const std::string& directory, const std::string& name)
      : directory_(directory), name_(name), shown_(join(directory, name)) {
    temporary_ = create_temporary(directory, handle_);
  }
  ~PartialFile() {
    if (handle_ >= 0) platform().output_files().close_file(handle_, nullptr);
    if (!finished_) platform().output_files().remove_file(temporary_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  void write(const uint8_t* data, size_t length) {
    int error = platform().output_files().write_file(handle_, data, length);
    if (error != 0) fail(shown_, error, "; the partial file is removed");
  }
  // Closes the file and gives it the first free name of name, name (1)...;
  // returns that path.
  std::string finish(const LocalTime* time) {
    OutputFiles& files = platform().output_files();
    int error = files.close_file(handle_, time);
    handle_ = -1;
    if (error != 0) fail(shown_, error, "; the partial file is removed");
    for (unsigned n = 0; n < kMostNumberedNames; ++n) {
      const std::string path = join(directory_, numbered_name(name_, n));
      error = files.rename_new(temporary_, path);
      if (error == 0) {
        finished_ = true;
        return path;
      }
      if (error != EEXIST) fail(path, error, "; the partial file is removed");
    }
    fail(shown_, EEXIST, "; the partial file is removed");
  }

 private:
  std::string directory_;
  std::string name_;
  std::string shown_;
  std::string temporary_;
  int handle_ = -1;
  bool finished_ = false;
};

}  // namespace

void prepare_copy_out(const CopyOut& copy_out) {
  int error = platform().output_files().make_directory(copy_out.directory,
                                                       false);
  if (error != 0) fail(copy_out.directory, error, "");
}

std::string copy_out_name(const std::string& long_name,
                          const DirectoryList& list, uint32_t i) {
  if (!long_name.empty()) return safe_file_name(long_name);
  std::string name = format_entry_name(list, i);
  if (!name.empty()) {
    name[0] = static_cast<char>(real_first_byte(static_cast<uint8_t>(name[0])));
  }
  return safe_file_name(name);
}

std::string safe_file_name(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/') c = '_';
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" +
         name.substr(dot);
}

void claim_again(const CopyOut& copy_out, DriveContext& context) {
  auto found = copy_out.claimed.find(context.drive);
  if (found == copy_out.claimed.end()) return;
  for (const auto& [cluster, value] : found->second) {
    set_fat_entry(context, cluster, value);
  }
}

// A live folder is the same folder in every run: one made by an earlier
// run is used again, its files kept and a new one numbered beside them.
const std::string& CopyFolder::path() {
  if (!path_.empty()) return path_;
  const std::string& parent = parent_->path();
  OutputFiles& files = platform().output_files();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string path = join(parent, numbered_name(name_, n));
    const int error = files.make_directory(path, false);
    if (error == 0) {
      path_ = path;
      return path_;
    }
    if (error != ENOTDIR && error != EEXIST) fail(path, error, "");
  }
  fail(join(parent, name_), EEXIST, "");
}

std::string copy_out_entry(CopyOut& copy_out, DriveContext& context,
                           const DirectoryList& list, uint32_t i,
                           const std::string& long_name, CopyFolder* into) {
  const std::string name = copy_out_name(long_name, list, i);
  const std::string& directory =
      into == nullptr ? copy_out.directory : into->path();
  std::vector<std::pair<Cluster, Cluster>>& claimed =
      copy_out.claimed[context.drive];
  const Cluster highest = highest_cluster_number(context);
  if ((entry_attribute(list, i) & kAttributeDirectory) != 0) {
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
    return make_unique_folder(directory, name);
  }
  PartialFile file(directory, name);

  // A break would leave half a file behind.
  BreakHold hold;
  // The chain as the dialog linked it in the FAT held in memory.
  std::vector<uint8_t> buffer(context.cluster_bytes);
  uint32_t remaining = entry_size(list, i);
  Cluster cluster = remaining == 0 ? 0 : entry_first_cluster(list, i);
  for (Cluster steps = 0; remaining > 0 && cluster >= 2 &&
                          cluster <= highest && steps < highest;
       ++steps) {
    read_cluster(context, buffer.data(), cluster);
    const uint32_t part = std::min(remaining, context.cluster_bytes);
    file.write(buffer.data(), part);
    remaining -= part;
    const Cluster next = get_fat_entry(context, cluster);
    claimed.emplace_back(cluster, next);
    if (is_end_of_chain(next)) break;
    cluster = next;
  }
  LocalTime time;
  return file.finish(entry_local_time(list, i, time));
}

void set_copied_folder_time(const CopyFolder& folder, const DirectoryList& list,
                            uint32_t i) {
  if (!folder.made()) return;
  LocalTime time;
  if (const LocalTime* at = entry_local_time(list, i, time)) {
    // A folder without its time is still a good copy: no message.
    (void)platform().output_files().set_folder_time(folder.path_or_empty(), *at);
  }
}

}  // namespace zelk
