#include "os/linux/file_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace {

bool refused_for_protection(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

}  // namespace

std::unique_ptr<FileStore> FileStore::open(
    const std::string& path, const std::vector<FileIdentity>& already_open,
    std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  const bool block_device = S_ISBLK(info.st_mode);
  if (!block_device && !S_ISREG(info.st_mode)) {
    reason = "not an image file or a block device";
    return nullptr;
  }
  // Checked before the lock and O_EXCL, which would blame another program.
  const FileIdentity identity =
      block_device ? FileIdentity{info.st_rdev, 0}
                   : FileIdentity{info.st_dev, info.st_ino};
  for (const FileIdentity& open_before : already_open) {
    if (open_before == identity) {
      reason = "already named by an earlier --image";
      return nullptr;
    }
  }
  // O_EXCL on a block device fails with EBUSY while anything has it mounted
  // or claimed.
  const int exclusive = block_device ? O_EXCL : 0;
  bool read_only = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | exclusive);
  if (fd < 0 && refused_for_protection(errno)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
    read_only = true;
  }
  if (fd < 0) {
    reason = errno == EBUSY ? "the device is in use (mounted, or opened by "
                              "another program)"
                            : std::strerror(errno);
    return nullptr;
  }
  if (::fstat(fd, &info) != 0 || S_ISBLK(info.st_mode) != block_device) {
    reason = "changed while it was opened";
    ::close(fd);
    return nullptr;
  }

  uint64_t size = 0;
  uint32_t sector_size = 512;
  if (block_device) {
    int logical = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) {
      sector_size = static_cast<uint32_t>(logical);
    }
  } else {
    // A second ZELK on the same image would race this one's writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      reason = "the image is in use by another zelk";
      ::close(fd);
      return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
  }
  return std::unique_ptr<FileStore>(
      new FileStore(fd, size, sector_size, read_only, identity));
}

FileStore::FileStore(int fd, uint64_t size, uint32_t sector_size,
                     bool read_only, FileIdentity identity)
    : fd_(fd),
      size_(size),
      sector_size_(sector_size),
      read_only_(read_only),
      identity_(identity) {}

FileStore::~FileStore() { ::close(fd_); }

int FileStore::read_at(uint64_t offset, uint8_t* buffer, size_t length) {
  while (length > 0) {
    ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file was cut short since it was opened
    buffer += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int FileStore::write_at(uint64_t offset, const uint8_t* buffer,
                        size_t length) {
  if (read_only_) return EBADF;
  while (length > 0) {
    ssize_t n = ::pwrite(fd_, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    buffer += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int FileStore::flush() {
  if (read_only_) return 0;
  return ::fsync(fd_) == 0 ? 0 : errno;
}

}  // namespace zelk
