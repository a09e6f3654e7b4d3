#pragma once
// Files that a copy-out writes into a folder of the host system: each one
// made afresh, never over one that exists.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk {

// A modification time as the volume stores it: local time, whole fields.
struct LocalTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Every call returns 0 or an errno value. Below DIR every folder and file
// is reached from its parent folder's handle by one name, never by a path
// that a link could redirect.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
  // Makes the folder and the folders above it that are missing; 0 when it
  // is a folder already, unless fresh, which wants it new (EEXIST).
  virtual int make_directory(const std::string& path, bool fresh) = 0;
  // A handle of the folder at path (DIR, as given).
  virtual int open_folder(const std::string& path, int& folder) = 0;
  // A handle of the folder name in parent, made when missing; EEXIST when
  // fresh and anything has the name; ENOTDIR when a file or a link has it.
  virtual int make_folder_at(int parent, const std::string& name, bool fresh,
                             int& folder) = 0;
  virtual void close_folder(int folder) = 0;
  // A new, empty file in the folder; EEXIST when anything has the name.
  virtual int create_file_at(int folder, const std::string& name,
                             int& handle) = 0;
  virtual int write_file(int handle, const uint8_t* data, size_t length) = 0;
  // Sets the modification time (when time is not null), makes the bytes
  // durable and closes the handle, which is closed whatever the result.
  virtual int close_file(int handle, const LocalTime* time) = 0;
  virtual int remove_file(const std::string& path) = 0;
  // Removes the empty folder at path (DIR, as given, as open_folder takes
  // it); never anything with files in it.
  virtual int remove_directory(const std::string& path) = 0;
  virtual int remove_file_at(int folder, const std::string& name) = 0;
  // Gives the file from of the folder the name to, never over anything
  // there (EEXIST), and makes the new name durable.
  virtual int rename_new_at(int folder, const std::string& from,
                            const std::string& to) = 0;
  // Sets a folder's modification time, once its files are in it.
  virtual int set_folder_time(int /*folder*/, const LocalTime& /*time*/) {
    return 0;
  }

  // The same steps for a group of files made durable together: the bytes
  // and the names are not flushed one by one but by the two calls below.
  virtual int close_file_unflushed(int handle, const LocalTime* time) {
    return close_file(handle, time);
  }
  virtual int rename_new_unflushed_at(int folder, const std::string& from,
                                      const std::string& to) {
    return rename_new_at(folder, from, to);
  }
  // Makes every file closed unflushed on the file system holding the
  // folder durable, in one flush.
  virtual int flush_file_system(int /*folder*/) { return 0; }
  // Makes the names given in the folder durable.
  virtual int flush_folder(int /*folder*/) { return 0; }
  // Starts writing what is written so far on the folder's file system to
  // the disk, beside the writes that follow, so that the flush that
  // counts waits less; no promise of its own and no error (the flush
  // reports those). wait_early_flush() ends it; one at a time.
  virtual void start_early_flush(int /*folder*/) {}
  virtual void wait_early_flush() {}
  // The flush that counts, beside the writes that follow: the bytes of
  // every file closed unflushed so far on the folder's file system, then
  // the names given in the folder. finish_flush() waits for it and gives
  // its result (0 when none was started); one at a time. Here it is made
  // at once.
  virtual void start_flush(int folder) {
    flush_result_ = flush_file_system(folder);
    if (flush_result_ == 0) flush_result_ = flush_folder(folder);
  }
  virtual int finish_flush() {
    const int result = flush_result_;
    flush_result_ = 0;
    return result;
  }

  // Appends length bytes of the descriptor source from offset to the file,
  // copied inside the system; EOPNOTSUPP (nothing written) where the two
  // files cannot be. After another error the file's position is back where
  // it was, so that the same bytes can be written again by write_file.
  virtual int copy_into_file(int /*handle*/, int /*source*/,
                             uint64_t /*offset*/, size_t /*length*/) {
    return EOPNOTSUPP;
  }
  // Removes the regular files of the folder (never a link or a folder)
  // whose names ours accepts; gives how many in removed. Removes nothing
  // while another run writes into the folder (each run holds the folders
  // it opens) or where the folder cannot be listed; an error only when
  // this run's own hold of the folder is lost.
  virtual int remove_files_at(int /*folder*/,
                              bool (*/*ours*/)(const std::string&),
                              unsigned& removed) {
    removed = 0;
    return 0;
  }

  // A group's file may have no name at all until the flush: its handle is
  // held, a kill leaves nothing of it, and it is named once, by
  // link_new_unflushed_at. How many a group may hold (0: none here).
  virtual size_t most_unnamed_files() { return 0; }
  // A new file of the folder without a name; EOPNOTSUPP where its file
  // system makes none.
  virtual int create_unnamed_at(int /*folder*/, int& handle) {
    handle = -1;
    return EOPNOTSUPP;
  }
  // Makes the bytes of the file of the handle durable; the handle stays.
  virtual int flush_file(int /*handle*/) { return 0; }
  // Sets the modification time (when time is not null); the handle stays.
  virtual int set_file_time(int /*handle*/, const LocalTime* /*time*/) {
    return 0;
  }
  // Gives the unnamed file the name in the folder, never over anything
  // there (EEXIST); the name is not flushed.
  virtual int link_new_unflushed_at(int /*handle*/, int /*folder*/,
                                    const std::string& /*name*/) {
    return EOPNOTSUPP;
  }

 private:
  int flush_result_ = 0;
};

}  // namespace zelk
