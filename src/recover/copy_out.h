#pragma once
// Recovery without writing to the volume (--copy-to): each accepted file's
// bytes go into a folder of the host under a name safe for Linux, never over
// a file there, and the clusters given to it stay claimed in memory for the
// rest of the run so that no other file is offered them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/settings.h"
#include "volume/directory.h"

namespace zelk {

struct CopyOut {
  std::string directory;  // DIR, as given
  // The FAT entries each drive's copied files were given. A FAT read again,
  // or one whose changes a declined offer threw away, gets them back.
  std::map<int, std::vector<std::pair<Cluster, Cluster>>> claimed;
  bool made_directory = false;  // DIR did not exist before this run
  uint32_t copied = 0;          // entries written below DIR
};

// Makes DIR when it is missing; ends the program with a message and status
// 1 when it cannot. Made before the first question, so that a DIR that
// cannot be made wastes no answers.
void prepare_copy_out(CopyOut& copy_out);
// Removes DIR again when this run made it and copied nothing into it.
void leave_no_empty_folder(const CopyOut& copy_out);
// The same at the end of its scope, whichever way the run ends there.
struct EmptyFolderGuard {
  const CopyOut& copy_out;
  ~EmptyFolderGuard() { leave_no_empty_folder(copy_out); }
};

// The name a recovered entry gets in DIR: its long name when it has one,
// else its short name as restored (the first character chosen).
// On a UTF-8 locale a short name is converted from the code page to UTF-8.
std::string copy_out_name(const std::string& long_name,
                          const DirectoryList& list, uint32_t i,
                          const CodePage& page = kDefaultSettings.short_names);
// A DOS date and time as local time; null when the fields hold no date.
const LocalTime* dos_local_time(uint16_t date, uint16_t clock, LocalTime& time);
// No "/", no control byte, no C1, bidirectional or zero-width character of
// a UTF-8 long name, neither "." nor ".." nor empty; every other byte as
// the volume holds it.
std::string safe_file_name(const std::string& name);
// "NAME (n).EXT"; n = 0 gives the name itself. A leading dot does not
// start an extension. Never longer than Linux allows a name to be: the part
// before the extension is cut, at a whole UTF-8 character.
std::string numbered_name(const std::string& name, unsigned n);
inline constexpr size_t kMostNameBytes = 255;

struct LocalTime;
class CopyFolder;
// A file of another volume's kind (exFAT) written the same way: into the
// folder (DIR when null) under the first free name of name, name (1)...,
// through a temporary file that fill hands the bytes to (removed when fill
// throws). Returns the path written; with a group, the file waits in it
// as copy_out_entry's do (the path is empty, flush() gives it).
using ByteSink = std::function<void(const uint8_t*, size_t)>;
class CopyOutGroup;
std::string write_new_file(CopyOut& copy_out, CopyFolder* into,
                           const std::string& name, const LocalTime* time,
                           const std::function<void(const ByteSink&)>& fill,
                           CopyOutGroup* group = nullptr);
// A new folder name, name (1)... in the folder (DIR when null); returns
// its path.
std::string make_new_folder(CopyOut& copy_out, CopyFolder* into,
                            const std::string& name);

// Sets the claimed entries of the context's drive in its FAT again.
void claim_again(const CopyOut& copy_out, DriveContext& context);

// A folder of the tree below DIR that a directory of the volume maps to:
// DIR itself, a restored folder made already, or a live folder, made (with
// the folders above it) only when the first entry goes into it.
// Each is opened from its parent's handle, never by its path.
class CopyFolder {
 public:
  explicit CopyFolder(std::string made);
  CopyFolder(CopyFolder* parent, std::string name)
      : parent_(parent), name_(std::move(name)) {}
  ~CopyFolder();
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  // The folder's path, made first when it is missing (a live folder made
  // before is used again; " (1)" when a file or a link has the name); ends
  // the program when it cannot be made. The path is for messages.
  const std::string& path();
  // Its handle, made the same way.
  int handle();
  bool made() const { return !path_.empty(); }
  // Made by this run: a restored folder, or a live one that was missing.
  // DIR, and a folder an earlier run or the user made, are not.
  bool made_by_run() const { return made() && made_by_run_; }

 private:
  CopyFolder* parent_ = nullptr;
  std::string name_;
  std::string path_;  // empty until made
  int handle_ = -1;
  bool own_ = false;  // the handle is closed with the folder
  int made_in_ = -1;  // a restored folder's parent handle
  bool made_by_run_ = false;
  std::unique_ptr<CopyFolder> top_;  // DIR, when that is the parent
};

// Files of one folder written by the batch and made durable together: each
// waits whole under its temporary name; flush() makes the lot durable with
// one flush of the file system, gives each its name and flushes the folder
// once. So a name never points at a partial file, and a file's "done." can
// be said once flush() returns. Files not flushed are removed by discard()
// (a failed write or read, a failed flush: the run ends).
class CopyOutGroup {
 public:
  CopyOutGroup() = default;
  ~CopyOutGroup() { discard(); }
  CopyOutGroup(const CopyOutGroup&) = delete;
  CopyOutGroup& operator=(const CopyOutGroup&) = delete;

  bool empty() const {
    return files_.empty() && flushing_.empty() && named_.empty() &&
           !names_unflushed_;
  }
  // Enough waits for one flush: the bytes a cut leaves to write again stay
  // few, and so do the names in flight.
  bool full() const {
    return files_.size() >= kMostFiles || bytes_ >= kMostBytes ||
           (unnamed_ != 0 && unnamed_ >= part_unnamed());
  }
  // The paths the files were given, in the order they were written. Ends
  // the program (status 1) when a flush or a name fails.
  std::vector<std::string> flush();
  // For a full group: its files without names go to the disk beside the
  // writes of the next ones, and take their names once there, the names
  // reaching the disk with the next part's flush. Gives the paths of the
  // files whose names are on the disk by now (the first ones the group
  // holds, in their order; none at first); the others wait. Named files
  // are flushed at once, as flush() does.
  std::vector<std::string> advance();
  void discard();

 private:
  friend std::string copy_out_entry(CopyOut&, DriveContext&,
                                    const DirectoryList&, uint32_t,
                                    const std::string&, CopyFolder*,
                                    CopyOutGroup*);
  friend std::string write_new_file(
      CopyOut&, CopyFolder*, const std::string&, const LocalTime*,
      const std::function<void(const ByteSink&)>&, CopyOutGroup*);
  // Whether the next file may be made without a name.
  bool may_be_unnamed();
  // How many files without names one part holds: half of those the group
  // may hold where parts go to the disk beside the next (see advance).
  size_t part_unnamed() const {
    return most_unnamed_ / 2 > kMostFlushedAlone ? most_unnamed_ / 2
                                                  : most_unnamed_;
  }
  // A file handed over whole: its temporary name, or its handle.
  void hold(std::string temporary, std::string name, int handle,
            uint64_t bytes);
  static constexpr size_t kMostFiles = 1024;
  static constexpr uint64_t kMostBytes = uint64_t{64} << 20;
  static constexpr size_t kMostFlushedAlone = 4;
  struct Waiting {
    std::string temporary;  // empty for a file without a name
    std::string name;
    int handle = -1;        // held until the file without a name has one
  };
  // The folder of the files; DIR's own, held here, when into is null.
  int folder_handle(CopyOut& copy_out, CopyFolder* into);
  // Waits for the flush advance() started: the part's bytes and the names
  // before them are on the disk; the paths of those names go to paths,
  // then the part's files take theirs (left unflushed, in named_).
  void finish_part(std::vector<std::string>& paths);
  // Gives each file of part its name; the paths go to paths.
  void name_part(std::vector<Waiting>& part, std::vector<std::string>& paths);
  CopyFolder* folder_ = nullptr;
  std::unique_ptr<CopyFolder> top_;
  std::vector<Waiting> files_;
  // The part advance() handed to the flush (its handles held), and the
  // paths of the part before, named, whose names that flush takes along.
  std::vector<Waiting> flushing_;
  std::vector<std::string> named_;
  bool flush_started_ = false;
  uint64_t bytes_ = 0;
  unsigned next_temporary_ = 1;
  bool names_unflushed_ = false;  // a folder was made in the folder
  bool early_ = false;            // an early flush was started
  size_t unnamed_ = 0;       // handles held in files_
  size_t most_unnamed_ = 0;  // how many may be; asked once
  bool unnamed_asked_ = false;
  bool unnamed_refused_ = false;  // the folder's file system makes none
};

// Writes the accepted entry i (a folder for a directory entry) into the
// folder (DIR when null), following the chain the dialog built, exactly the
// entry's size, with the entry's date and time; claims its clusters. The
// bytes go to a temporary file that takes the final name only once it is
// whole, so a killed run leaves no partial file under a file's name.
// Returns the path written. A failed write or read removes the partial
// file and ends the program (status 1). With a group a file waits in it
// (the path is empty, flush() gives it); the group's files are of one
// folder, so the group is flushed before into changes.
std::string copy_out_entry(CopyOut& copy_out, DriveContext& context,
                           const DirectoryList& list, uint32_t i,
                           const std::string& long_name = {},
                           CopyFolder* into = nullptr,
                           CopyOutGroup* group = nullptr);

// Gives a copied folder its entry's time, once its files are in it; a
// folder that was never made is left alone.
void set_copied_folder_time(CopyFolder& folder, const DirectoryList& list,
                            uint32_t i);
// Gives a folder this run made the time (none: it keeps the time it was
// made); called once the last file is linked into it and the last folder
// made in it, so that nothing changes the time again. A folder there
// before the run, and DIR, keep theirs.
void set_made_folder_time(CopyFolder& folder, const LocalTime* time);

}  // namespace zelk
