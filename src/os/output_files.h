#pragma once
// Files that a copy-out writes into a folder of the host system: each one
// made afresh, never over one that exists.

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
};

}  // namespace zelk
