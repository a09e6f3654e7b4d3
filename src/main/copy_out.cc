/*
 * Writes recovered entries as files and folders into a host directory, which prepare_copy_out has
 * to make first. copy_out_entry picks a name, creates the first free variant of it and, for a
 * file, follows the chain in the in-memory FAT until the entry's size is used up. Clusters it uses
 * are noted with their FAT values in copy_out.claimed, so that claim_again can put them back into
 * a FAT image loaded or rolled back since. Errors leave as ProgramExit, and the unwinding lets
 * PartialFile remove an unfinished file.
 */
#include "main/copy_out.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "console/streams.h"
#include "disk/sector_io.h"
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
  // Years count from 1980 and seconds are stored halved: date 5A21h gives 45, 1, 1, so 2025-01-01,
  // and time 6B3Dh gives 13:25:58.
  time.year = 1980 + (date >> 9);
  time.month = (date >> 5) & 0x0F;
  time.day = date & 0x1F;
  time.hour = clock >> 11;
  time.minute = (clock >> 5) & 0x3F;
  time.second = (clock & 0x1F) * 2;
  // A zeroed date has month 0 and ends here; a seconds field of 30 or 31 would give 60 or 62 and
  // is refused too.
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 ||
      time.minute > 59 || time.second > 59) {
    return nullptr;
  }
  return &time;
}

// Creates the first free name of name, name (1), name (2)... in DIR.
std::string create_unique(const std::string& directory,
                          const std::string& name, bool folder, int& handle) {
  OutputFiles& files = platform().output_files();
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string path = join(directory, numbered_name(name, n));
    // Creating is itself the test for a free name, so nothing can take the name between a check
    // and the creation. Only EEXIST moves on to the next number; another error would repeat for
    // each name.
    const int error = folder ? files.make_directory(path, true)
                             : files.create_file(path, handle);
    if (error == 0) return path;
    if (error != EEXIST) fail(path, error, "");
  }
  fail(join(directory, name), EEXIST, "");
}

// A file being written into DIR: removed again unless it was finished,
// whichever way the program ends meanwhile (a failed write, a failed read
// of the volume).
class PartialFile {
 public:
  PartialFile(std::string path, int handle)
      : path_(std::move(path)), handle_(handle) {}
  ~PartialFile() {
    if (handle_ >= 0) platform().output_files().close_file(handle_, nullptr);
    if (!finished_) platform().output_files().remove_file(path_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::string& path() const { return path_; }
  void write(const uint8_t* data, size_t length) {
    int error = platform().output_files().write_file(handle_, data, length);
    if (error != 0) fail(path_, error, "; the partial file is removed");
  }
  void finish(const LocalTime* time) {
    int error = platform().output_files().close_file(handle_, time);
    // Cleared before the error check, so that the destructor does not close the handle a second
    // time; finished_ is still false then, and the file is removed.
    handle_ = -1;
    if (error != 0) fail(path_, error, "; the partial file is removed");
    finished_ = true;
  }

 private:
  std::string path_;
  int handle_;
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
  // On the disk 05h stands in for a real first byte of E5h, which would mark the entry deleted;
  // the host name gets the real byte back.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kEscapedDeletedMark) {
    name[0] = static_cast<char>(kDeletedMark);
  }
  return safe_file_name(name);
}

std::string safe_file_name(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    const auto byte = static_cast<uint8_t>(c);
    // Bytes from 80h up pass, so UTF-8 and Shift-JIS characters stay whole; "a/b" becomes "a_b"
    // and cannot reach into another folder.
    if (byte < 0x20 || byte == 0x7F || c == '/') c = '_';
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  // A leading dot is no extension: ".profile" becomes ".profile (1)", while "A.TXT" becomes "A
  // (1).TXT".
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

std::string copy_out_entry(CopyOut& copy_out, DriveContext& context,
                           const DirectoryList& list, uint32_t i,
                           const std::string& long_name) {
  const std::string name = copy_out_name(long_name, list, i);
  int handle = -1;
  if ((entry_attribute(list, i) & kAttributeDirectory) != 0) {
    const Cluster first = entry_first_cluster(list, i);
    // A folder's contents are not copied here, but its first cluster is still claimed, with its
    // present FAT value.
    if (first >= 2 && first <= highest_cluster_number(context)) {
      copy_out.claimed[context.drive].emplace_back(
          first, get_fat_entry(context, first));
    }
    return create_unique(copy_out.directory, name, true, handle);
  }
  std::string path = create_unique(copy_out.directory, name, false, handle);
  PartialFile file(std::move(path), handle);

  // A break would leave half a file behind.
  BreakHold hold;
  // The chain as the dialog linked it in the FAT held in memory.
  std::vector<uint8_t> buffer(context.cluster_bytes);
  std::vector<std::pair<Cluster, Cluster>>& claimed =
      copy_out.claimed[context.drive];
  uint32_t remaining = entry_size(list, i);
  Cluster cluster = remaining == 0 ? 0 : entry_first_cluster(list, i);
  const Cluster highest = highest_cluster_number(context);
  // The step limit ends a chain that loops back on itself; clusters 2 to highest are fewer than
  // highest, so a sound chain never meets it.
  for (Cluster steps = 0; remaining > 0 && cluster >= 2 &&
                          cluster <= highest && steps < highest;
       ++steps) {
    read_cluster(context, buffer.data(), cluster);
    // With 2048-byte clusters a size of 5000 is written as 2048, 2048 and 904 bytes.
    const uint32_t part = std::min(remaining, context.cluster_bytes);
    file.write(buffer.data(), part);
    remaining -= part;
    const Cluster next = get_fat_entry(context, cluster);
    // Noted before the end-of-chain test, so that the last cluster is claimed as well.
    claimed.emplace_back(cluster, next);
    if (is_end_of_chain(next)) break;
    cluster = next;
  }
  LocalTime time;
  file.finish(entry_local_time(list, i, time));
  return file.path();
}

}  // namespace zelk
