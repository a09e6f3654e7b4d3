#pragma once
// The files of the host that the Linux platform reads and writes besides
// the images: the copy-out folder's files, the undo file being recorded,
// and a whole file read for --revert.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/undo_log.h"
#include "os/output_files.h"

namespace zelk {

class LinuxOutputFiles : public OutputFiles {
 public:
  int make_directory(const std::string& path, bool fresh) override;
  int create_file(const std::string& path, int& handle) override;
  int write_file(int handle, const uint8_t* data, size_t length) override;
  int close_file(int handle, const LocalTime* time) override;
  int set_folder_time(const std::string& path, const LocalTime& time) override;
  int remove_file(const std::string& path) override;
  int rename_new(const std::string& from, const std::string& to) override;
};

// Creates the undo file (never over an existing one) with its header, made
// durable; null with the errno value in error on failure.
std::unique_ptr<UndoLog> create_undo_log(const std::string& path,
                                         const std::vector<uint8_t>& header,
                                         int& error);

// Whether anything has the name (a dangling link too).
bool path_exists(const std::string& path);

// 0 and the bytes, or an errno value.
int read_whole_file(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace zelk
