#pragma once
// The files of the host that the Linux platform reads and writes besides
// the images: the copy-out folder's files, the undo file being recorded,
// and the undo file read for --revert.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/undo_log.h"
#include "os/output_files.h"

namespace zelk {

class LinuxOutputFiles : public OutputFiles {
 public:
  int make_directory(const std::string& path, bool fresh) override;
  int open_folder(const std::string& path, int& folder) override;
  int make_folder_at(int parent, const std::string& name, bool fresh,
                     int& folder) override;
  void close_folder(int folder) override;
  int create_file_at(int folder, const std::string& name,
                     int& handle) override;
  int write_file(int handle, const uint8_t* data, size_t length) override;
  int close_file(int handle, const LocalTime* time) override;
  int set_folder_time(int folder, const LocalTime& time) override;
  int remove_file(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  int remove_file_at(int folder, const std::string& name) override;
  int rename_new_at(int folder, const std::string& from,
                    const std::string& to) override;
  int close_file_unflushed(int handle, const LocalTime* time) override;
  int rename_new_unflushed_at(int folder, const std::string& from,
                              const std::string& to) override;
  int flush_file_system(int folder) override;
  int flush_folder(int folder) override;
  void start_early_flush(int folder) override;
  void wait_early_flush() override;
  void start_flush(int folder) override;
  int finish_flush() override;
  ~LinuxOutputFiles() override {
    wait_early_flush();
    (void)finish_flush();
  }
  int remove_files_at(int folder, bool (*ours)(const std::string&),
                      unsigned& removed) override;
  int copy_into_file(int handle, int source, uint64_t offset,
                     size_t length) override;
  size_t most_unnamed_files() override;
  int create_unnamed_at(int folder, int& handle) override;
  int set_file_time(int handle, const LocalTime* time) override;
  int flush_file(int handle) override;
  int link_new_unflushed_at(int handle, int folder,
                            const std::string& name) override;
 private:
  std::thread early_;
  std::thread flush_;
  int flush_error_ = 0;  // the last flush's, once joined
  bool link_by_proc_ = false;  // AT_EMPTY_PATH was refused
};

// Creates the undo file (never over an existing one) with its header, made
// durable; null with the errno value in error on failure.
std::unique_ptr<UndoLog> create_undo_log(const std::string& path,
                                         const std::vector<uint8_t>& header,
                                         int& error);

// Whether anything has the name (a dangling link too).
bool path_exists(const std::string& path);

// Whether path names a regular file (not a link) of no bytes.
bool is_empty_regular_file(const std::string& path);

// 0 and the bytes of the regular file path when it holds no more than limit
// bytes; else 1 with reason set. Never waits on a FIFO or device.
int read_regular_file(const std::string& path, uint64_t limit,
                      std::vector<uint8_t>& bytes, std::string& reason);


}  // namespace zelk
