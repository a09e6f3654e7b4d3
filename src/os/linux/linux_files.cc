#include "os/linux/linux_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include "os/linux/file_store.h"

namespace zelk {

namespace {

int write_all(int fd, const uint8_t* data, size_t length) {
  // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted call
  // is repeated, and a count of 0 becomes EIO so that the loop cannot spin.
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// The folder holding path must reach stable storage too, or a crash may
// lose the new name.
int sync_parent(const std::string& path) {
  // "out/a.txt" syncs "out", "/a.txt" syncs "/", and "a.txt" syncs the current folder.
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos
                                 ? "."
                                 : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

class FileUndoLog : public UndoLog {
 public:
  FileUndoLog(int fd, off_t size) : fd_(fd), size_(size) {}
  ~FileUndoLog() override { ::close(fd_); }
  FileUndoLog(const FileUndoLog&) = delete;
  FileUndoLog& operator=(const FileUndoLog&) = delete;

  // A failed append is cut off again, so that the file ends with its last
  // whole record and --revert still takes it.
  int append_durably(const uint8_t* data, size_t length) override {
    int error = write_all(fd_, data, length);
    if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
    if (error != 0) {
      if (::ftruncate(fd_, size_) == 0) ::fdatasync(fd_);
      return error;
    }
    size_ += static_cast<off_t>(length);
    return 0;
  }

 private:
  int fd_;
  off_t size_;
};

}  // namespace

int LinuxOutputFiles::make_directory(const std::string& path, bool fresh) {
  // The search starts at 1 so that a leading slash is not taken for a folder of its own: "/a/b"
  // makes "/a", then "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part =
        slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0) {
      if (errno != EEXIST || (fresh && slash == std::string::npos)) {
        return errno;
      }
      struct stat info {};
      if (::stat(part.c_str(), &info) != 0) return errno;
      if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    }
    if (slash == std::string::npos) return 0;
  }
}

namespace {

int lock_folder(int folder, int how) {
  while (::flock(folder, how) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Each folder a run writes into is held shared while its handle is open:
// a run that finds temporary files there leaves them to their live owner
// (see remove_files_at). Only a run removing leftovers holds it alone, and
// not for long.
int held_folder(int& folder) {
  if (folder < 0) return errno;
  const int error = lock_folder(folder, LOCK_SH);
  if (error != 0) {
    ::close(folder);
    folder = -1;
  }
  return error;
}

}  // namespace

int LinuxOutputFiles::open_folder(const std::string& path, int& folder) {
  folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return held_folder(folder);
}

int LinuxOutputFiles::make_folder_at(int parent, const std::string& name,
                                     bool fresh, int& folder) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0) {
    if (errno != EEXIST) return errno;
    if (fresh) return EEXIST;
  }
  // O_NOFOLLOW: a link where the folder should be is not gone through.
  folder = ::openat(parent, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) return held_folder(folder);
  return errno == ELOOP || errno == ENOTDIR ? ENOTDIR : errno;
}

void LinuxOutputFiles::close_folder(int folder) { ::close(folder); }

int LinuxOutputFiles::create_file_at(int folder, const std::string& name,
                                     int& handle) {
  handle = ::openat(folder, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return handle < 0 ? errno : 0;
}

int LinuxOutputFiles::write_file(int handle, const uint8_t* data,
                                 size_t length) {
  return write_all(handle, data, length);
}

namespace {

std::time_t seconds_of(const LocalTime& time) {
  // mktime looks at the zone file again on every call (a stat each): the
  // files of a folder mostly share a few times, so the last one is kept.
  static LocalTime last{0, 0, 0, 0, 0, 0};
  static std::time_t last_seconds = -1;
  if (time.year == last.year && time.month == last.month &&
      time.day == last.day && time.hour == last.hour &&
      time.minute == last.minute && time.second == last.second) {
    return last_seconds;
  }
  std::tm local{};
  local.tm_year = time.year - 1900;
  local.tm_mon = time.month - 1;
  local.tm_mday = time.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  local.tm_isdst = -1;  // the zone's rule for that date decides
  last_seconds = std::mktime(&local);
  last = time;
  return last_seconds;
}

}  // namespace

int LinuxOutputFiles::set_folder_time(int folder, const LocalTime& time) {
  const std::time_t seconds = seconds_of(time);
  if (seconds == static_cast<std::time_t>(-1)) return 0;
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  // By the folder's handle, like everything below DIR: no link followed.
  return ::futimens(folder, times) == 0 ? 0 : errno;
}

namespace {

int close_output(int handle, const LocalTime* time, bool flush) {
  int error = 0;
  if (time != nullptr) {
    const std::time_t seconds = seconds_of(*time);
    if (seconds != static_cast<std::time_t>(-1)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
      if (::futimens(handle, times) != 0) error = errno;
    }
  }
  if (flush && ::fsync(handle) != 0 && error == 0) error = errno;
  if (::close(handle) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

int LinuxOutputFiles::close_file(int handle, const LocalTime* time) {
  return close_output(handle, time, true);
}

int LinuxOutputFiles::close_file_unflushed(int handle, const LocalTime* time) {
  return close_output(handle, time, false);
}

// One flush of the whole file system instead of one per file: a journal
// commit and a cache flush of the device for the lot.
int LinuxOutputFiles::flush_file_system(int folder) {
  return ::syncfs(folder) == 0 ? 0 : errno;
}

// On a handle of its own: a write-back error is then still reported to
// the folder's handle by the flush that counts. Straight to the kernel, as
// a hint that promises nothing.
void LinuxOutputFiles::start_early_flush(int folder) {
  wait_early_flush();
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return;
  try {
    early_ = std::thread([own] {
      ::syscall(SYS_syncfs, own);
      ::close(own);
    });
  } catch (const std::system_error&) {
    ::close(own);
  }
}

void LinuxOutputFiles::wait_early_flush() {
  if (early_.joinable()) early_.join();
}

// On the folder's own handle, through the same calls as a flush made at
// once: a write-back error since it was opened is reported here. Where no
// thread can be had, it is made at once.
void LinuxOutputFiles::start_flush(int folder) {
  (void)finish_flush();
  auto flush = [this, folder] {
    flush_error_ = ::syncfs(folder) == 0 ? 0 : errno;
    if (flush_error_ == 0 && ::fsync(folder) != 0) flush_error_ = errno;
  };
  try {
    flush_ = std::thread(flush);
  } catch (const std::system_error&) {
    flush();
  }
}

int LinuxOutputFiles::finish_flush() {
  if (flush_.joinable()) flush_.join();
  const int error = flush_error_;
  flush_error_ = 0;
  return error;
}

int LinuxOutputFiles::flush_folder(int folder) {
  return ::fsync(folder) == 0 ? 0 : errno;
}

int LinuxOutputFiles::remove_files_at(int folder,
                                      bool (*ours)(const std::string&),
                                      unsigned& removed) {
  removed = 0;
  // Only when no other run holds the folder: its temporary files may be
  // live. The shared hold is taken back afterwards, whatever happened
  // (a refused change of a flock drops the one held); till then this run
  // has no file of its own there.
  if (::flock(folder, LOCK_EX | LOCK_NB) != 0) return lock_folder(folder, LOCK_SH);
  std::vector<std::string> names;
  // The listing takes a handle of its own: closing it leaves folder open.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
  if (listing == nullptr && own >= 0) ::close(own);
  if (listing == nullptr) return lock_folder(folder, LOCK_SH);
  while (const dirent* entry = ::readdir(listing)) {
    if (ours(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    struct stat info {};
    // Not through a link, and never a folder or a link itself.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return lock_folder(folder, LOCK_SH);
}

// The kernel copies from page cache to page cache: no byte passes through
// this process, as with cp.
int LinuxOutputFiles::copy_into_file(int handle, int source, uint64_t offset,
                                     size_t length) {
  const off_t start = ::lseek(handle, 0, SEEK_CUR);
  if (start < 0) return EOPNOTSUPP;
  loff_t from = static_cast<loff_t>(offset);
  size_t done = 0;
  int error = 0;
  while (done < length) {
    const ssize_t n = ::copy_file_range(source, &from, handle, nullptr,
                                        length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0) return 0;
  if (done != 0 && ::lseek(handle, start, SEEK_SET) < 0) return errno;
  if (done == 0 && (error == EXDEV || error == EINVAL || error == ENOSYS ||
                    error == EOPNOTSUPP || error == EBADF)) {
    return EOPNOTSUPP;
  }
  return error;
}

// A quarter of the handles the process may open: the folders of a tree
// and the images need theirs too. A group holds two of its parts' worth:
// one being flushed, one being written.
size_t LinuxOutputFiles::most_unnamed_files() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur / 4, 2048));
}

int LinuxOutputFiles::create_unnamed_at(int folder, int& handle) {
  handle = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (handle >= 0) return 0;
  // Old kernels take O_TMPFILE for O_DIRECTORY (EISDIR); others refuse it.
  if (errno == EISDIR || errno == EINVAL || errno == ENOTSUP) return EOPNOTSUPP;
  return errno;
}

int LinuxOutputFiles::set_file_time(int handle, const LocalTime* time) {
  if (time == nullptr) return 0;
  const std::time_t seconds = seconds_of(*time);
  if (seconds == static_cast<std::time_t>(-1)) return 0;
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(handle, times) == 0 ? 0 : errno;
}

int LinuxOutputFiles::flush_file(int handle) {
  return ::fsync(handle) == 0 ? 0 : errno;
}

int LinuxOutputFiles::link_new_unflushed_at(int handle, int folder,
                                            const std::string& name) {
  if (!link_by_proc_) {
    if (::linkat(handle, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
      return 0;
    }
    // AT_EMPTY_PATH wants a capability most users lack; the handle's entry
    // in /proc names the same file.
    if (errno != ENOENT && errno != EPERM) return errno;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(handle);
  if (::linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  // Refused once, refused for every file of the run: not asked again.
  link_by_proc_ = true;
  return 0;
}

int LinuxOutputFiles::remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int LinuxOutputFiles::remove_directory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int LinuxOutputFiles::remove_file_at(int folder, const std::string& name) {
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int LinuxOutputFiles::rename_new_at(int folder, const std::string& from,
                                    const std::string& to) {
  const int error = rename_new_unflushed_at(folder, from, to);
  if (error != 0) return error;
  // The folder must reach stable storage too, or a crash may lose the name.
  return ::fsync(folder) == 0 ? 0 : errno;
}

int LinuxOutputFiles::rename_new_unflushed_at(int folder,
                                              const std::string& from,
                                              const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(),
                  RENAME_NOREPLACE) != 0) {
    // Some file systems (and old kernels) know no RENAME_NOREPLACE; a hard
    // link is made only where no name is, too. Where there are no hard
    // links either, only a look before the rename is left.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
      if (::unlinkat(folder, from.c_str(), 0) != 0) return errno;
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      struct stat info {};
      if (::fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
      }
      if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
        return errno;
      }
    } else {
      return errno;
    }
  }
  return 0;
}

std::unique_ptr<UndoLog> create_undo_log(const std::string& path,
                                         const std::vector<uint8_t>& header,
                                         int& error) {
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  // A run killed before its header was written left an empty file: nothing
  // to keep, so it is taken as new.
  if (fd < 0 && errno == EEXIST && is_empty_regular_file(path)) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                    info.st_size != 0)) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  error = write_all(fd, header.data(), header.size());
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0) error = sync_parent(path);
  if (error != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<FileUndoLog>(fd, static_cast<off_t>(header.size()));
}

bool is_empty_regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size == 0;
}

int read_regular_file(const std::string& path, uint64_t limit,
                      std::vector<uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  // O_NONBLOCK: a FIFO must not hold the open; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return 1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    reason = "larger than an undo file of this image can be (" +
             std::to_string(limit) + " bytes)";
  }
  if (!reason.empty()) {
    ::close(fd);
    return 1;
  }
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return 1;
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the bound.
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      reason = "larger than an undo file of this image can be (" +
               std::to_string(limit) + " bytes)";
      ::close(fd);
      return 1;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return 0;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link that points nowhere still counts as a name in
  // use.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace zelk
