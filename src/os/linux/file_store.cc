#include "os/linux/file_store.h"

#include "os/linux/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zelk {

namespace {

// Loop devices over loop devices, partitions of loop devices: deeper than
// this is a loop of its own.
constexpr int kDeepest = 8;
constexpr uint64_t kToTheEnd = UINT64_MAX;
constexpr size_t kMemoryAlignment = 4096;
constexpr size_t kDirectChunk = size_t{1} << 20;

bool refused_for_protection(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// A line of sysfs without its end; empty when it cannot be read.
std::string sys_text(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool sys_number(const std::string& path, uint64_t& value) {
  std::string text = sys_text(path);
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > kToTheEnd - b ? kToTheEnd : a + b;
}

// What a path rests on: the block devices it passes through (its own
// first) and the files behind its loop devices.
struct Beneath {
  std::vector<dev_t> devices;
  std::vector<std::string> backing_files;
};

Extent extent_of(const struct stat& info, Beneath& beneath, int depth) {
  if (S_ISREG(info.st_mode)) {
    return {{info.st_dev, info.st_ino}, 0, static_cast<uint64_t>(info.st_size)};
  }
  const dev_t device = info.st_rdev;
  beneath.devices.push_back(device);
  const Extent itself{{device, 0}, 0, kToTheEnd};
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device),
                minor(device));
  char* resolved = ::realpath(link, nullptr);
  if (resolved == nullptr) return itself;
  const std::string sys = resolved;
  std::free(resolved);
  if (depth >= kDeepest) return itself;

  uint64_t start = 0;
  uint64_t sectors = 0;
  if (sys_number(sys + "/partition", start) &&
      sys_number(sys + "/start", start) && sys_number(sys + "/size", sectors)) {
    unsigned whole_major = 0;
    unsigned whole_minor = 0;
    const std::string whole = sys_text(sys.substr(0, sys.rfind('/')) + "/dev");
    if (std::sscanf(whole.c_str(), "%u:%u", &whole_major, &whole_minor) == 2) {
      struct stat disk {};
      disk.st_mode = S_IFBLK;
      disk.st_rdev = makedev(whole_major, whole_minor);
      Extent e = extent_of(disk, beneath, depth + 1);
      e.offset = saturating_add(e.offset, start * 512);
      e.length = sectors * 512;
      return e;
    }
  }

  // The kernel shows the backing file by its present name; a deleted one
  // ends in " (deleted)" and no other name reaches it.
  const std::string backing = sys_text(sys + "/loop/backing_file");
  struct stat behind {};
  if (!backing.empty() && ::stat(backing.c_str(), &behind) == 0 &&
      (S_ISREG(behind.st_mode) || S_ISBLK(behind.st_mode))) {
    uint64_t offset = 0;
    uint64_t limit = 0;
    sys_number(sys + "/loop/offset", offset);
    sys_number(sys + "/loop/sizelimit", limit);
    if (S_ISREG(behind.st_mode)) beneath.backing_files.push_back(backing);
    Extent e = extent_of(behind, beneath, depth + 1);
    uint64_t rest = e.length == kToTheEnd ? kToTheEnd
                    : e.length > offset   ? e.length - offset
                                          : 0;
    e.offset = saturating_add(e.offset, offset);
    e.length = limit != 0 && limit < rest ? limit : rest;
    return e;
  }
  if (sys_number(sys + "/size", sectors) && sectors != 0) {
    return {{device, 0}, 0, sectors * 512};
  }
  return itself;
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Locks each file behind a loop device as an --image file is locked, but
// for one that an earlier --image of this run holds already (other bytes of
// it: the same bytes were refused before).
bool lock_backing_files(const Beneath& beneath,
                        const std::vector<const FileStore*>& earlier, int lock,
                        std::vector<int>& locked, std::string& reason) {
  for (const std::string& file : beneath.backing_files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // nothing of ours can reach it either
    struct stat info {};
    const bool ours =
        ::fstat(fd, &info) == 0 &&
        std::any_of(earlier.begin(), earlier.end(), [&](const FileStore* e) {
          return e->extent().base == FileIdentity{info.st_dev, info.st_ino};
        });
    if (ours) {
      ::close(fd);
      continue;
    }
    locked.push_back(fd);
    if (::flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      reason = "the image behind it, " + file + ", is in use by another zelk";
      return false;
    }
  }
  return true;
}

// Holds with O_EXCL every loop device over bytes of the extent, so that
// none is mounted while ZELK writes; one in use already refuses the path.
// One held for an earlier --image of the run is held already.
bool hold_loop_devices(const Extent& extent, const Beneath& own,
                       const std::vector<const FileStore*>& earlier,
                       std::vector<FileStore::HeldDevice>& held,
                       std::string& reason) {
  DIR* dir = ::opendir("/sys/block");
  if (dir == nullptr) return true;
  bool ok = true;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    const std::string sys = "/sys/block/" + name;
    if (sys_text(sys + "/loop/backing_file").empty()) continue;  // unbound
    unsigned device_major = 0;
    unsigned device_minor = 0;
    if (std::sscanf(sys_text(sys + "/dev").c_str(), "%u:%u", &device_major,
                    &device_minor) != 2) {
      continue;
    }
    struct stat device {};
    device.st_mode = S_IFBLK;
    device.st_rdev = makedev(device_major, device_minor);
    // The path itself, or a device it lies on, is held by its own open.
    if (std::find(own.devices.begin(), own.devices.end(), device.st_rdev) !=
            own.devices.end() ||
        std::any_of(earlier.begin(), earlier.end(), [&](const FileStore* e) {
          return e->holds_device(device.st_rdev);
        })) {
      continue;
    }
    Beneath unused;
    if (!extent_of(device, unused, 0).overlaps(extent)) continue;
    const std::string node = "/dev/" + name;
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
    if (fd >= 0) {
      held.push_back({fd, device.st_rdev});
    } else if (errno == EBUSY) {
      reason = "in use through " + node +
               " (mounted, or opened by another program)";
      ok = false;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

int pread_all(int fd, uint8_t* buffer, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file was cut short since it was opened
    buffer += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, const uint8_t* buffer, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    buffer += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

bool Extent::overlaps(const Extent& other) const {
  if (!(base == other.base)) return false;
  // An empty file is still one name for it.
  const uint64_t end = saturating_add(offset, std::max<uint64_t>(length, 1));
  const uint64_t other_end =
      saturating_add(other.offset, std::max<uint64_t>(other.length, 1));
  return offset < other_end && other.offset < end;
}

std::unique_ptr<FileStore> FileStore::open(
    const std::string& path, const std::vector<const FileStore*>& earlier,
    std::string& reason, bool read_only_wanted) {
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
  // Checked before the locks and O_EXCL, which would blame another program.
  Beneath beneath;
  const Extent extent = extent_of(info, beneath, 0);
  for (const FileStore* open_before : earlier) {
    if (open_before->extent().overlaps(extent)) {
      reason = "already named by an earlier --image";
      return nullptr;
    }
  }
  // O_EXCL on a block device fails with EBUSY while anything has it mounted
  // or claimed.
  int flags = O_CLOEXEC | (block_device ? O_EXCL | O_DIRECT : 0);
  bool read_only = read_only_wanted;
  std::string write_refusal =
      read_only_wanted ? "opened read-only for --copy-to" : "";
  const int access = read_only_wanted ? O_RDONLY : O_RDWR;
  int fd = ::open(path.c_str(), access | flags);
  if (fd < 0 && errno == EINVAL && block_device) {
    flags &= ~O_DIRECT;  // a device without direct transfers
    fd = ::open(path.c_str(), access | flags);
  }
  if (fd < 0 && !read_only && refused_for_protection(errno)) {
    write_refusal = std::strerror(errno);
    fd = ::open(path.c_str(), O_RDONLY | flags);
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
  const int lock = read_only_wanted ? LOCK_SH : LOCK_EX;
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
    // The kernel opens a read-only device for writing and fails the writes.
    int device_read_only = 0;
    if (!read_only && ::ioctl(fd, BLKROGET, &device_read_only) == 0 &&
        device_read_only != 0) {
      read_only = true;
      write_refusal = "a read-only device";
    }
  } else {
    // A second ZELK on the same image would race this one's writes; a
    // copy-out only reads, and shares the image with other readers.
    if (::flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      reason = "the image is in use by another zelk";
      ::close(fd);
      return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
  }
  Held held;
  if (!lock_backing_files(beneath, earlier, lock, held.locked_files, reason) ||
      !hold_loop_devices(extent, beneath, earlier, held.devices, reason)) {
    close_all(held.locked_files);
    for (const HeldDevice& d : held.devices) ::close(d.fd);
    ::close(fd);
    return nullptr;
  }
  auto store = std::unique_ptr<FileStore>(
      new FileStore(fd, size, sector_size, read_only, (flags & O_DIRECT) != 0,
                    extent, std::move(held)));
  store->write_refusal_ = write_refusal;
  return store;
}

FileStore::FileStore(int fd, uint64_t size, uint32_t sector_size,
                     bool read_only, bool direct, Extent extent, Held held)
    : fd_(fd),
      size_(size),
      sector_size_(sector_size),
      read_only_(read_only),
      direct_(direct),
      extent_(extent),
      held_(std::move(held)) {}

FileStore::~FileStore() {
  close_all(held_.locked_files);
  for (const HeldDevice& d : held_.devices) ::close(d.fd);
  ::close(fd_);
}

bool FileStore::holds_device(uint64_t device) const {
  return std::any_of(held_.devices.begin(), held_.devices.end(),
                     [&](const HeldDevice& d) { return d.device == device; });
}

void FileStore::write_back_held_devices() {
  // Only the pages written: no flush of the disk, cheap when there are
  // none, so it can come before every read.
  for (const HeldDevice& d : held_.devices) {
    ::sync_file_range(d.fd, 0, 0,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
  }
}

void FileStore::FreeAligned::operator()(uint8_t* p) const { std::free(p); }

int FileStore::read_at(uint64_t offset, uint8_t* buffer, size_t length) {
  write_back_held_devices();
  if (direct_) return read_direct(offset, buffer, length);
  return pread_all(fd_, buffer, length, offset);
}

int FileStore::write_at(uint64_t offset, const uint8_t* buffer,
                        size_t length) {
  if (read_only_) return EBADF;
  if (direct_) return write_direct(offset, buffer, length);
  return pwrite_all(fd_, buffer, length, offset);
}

std::unique_ptr<MappedBytes> FileStore::map_bytes(uint64_t offset,
                                                  size_t length) {
  if (read_descriptor() < 0 || offset > size_ || length > size_ - offset) {
    return nullptr;
  }
  return map_file_range(fd_, offset, length);
}

uint8_t* FileStore::bounce(size_t bytes) {
  if (bytes > bounce_size_) {
    const size_t size =
        (bytes + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    bounce_.reset(
        static_cast<uint8_t*>(std::aligned_alloc(kMemoryAlignment, size)));
    bounce_size_ = bounce_ ? size : 0;
  }
  return bounce_.get();
}

namespace {

// The next piece of a direct transfer, at most kDirectChunk bytes from
// offset, and the whole sectors around it that O_DIRECT moves.
struct DirectSpan {
  uint64_t start;  // of the first whole sector
  size_t head;     // bytes of that sector before offset
  size_t take;     // bytes of the transfer in this piece
  size_t span;     // bytes of whole sectors moved
};

DirectSpan direct_span(uint64_t offset, size_t length, uint64_t unit) {
  DirectSpan piece;
  piece.start = offset / unit * unit;
  piece.head = static_cast<size_t>(offset - piece.start);
  piece.take = std::min(length, kDirectChunk);
  piece.span =
      static_cast<size_t>((piece.head + piece.take + unit - 1) / unit * unit);
  return piece;
}

}  // namespace

int FileStore::read_direct(uint64_t offset, uint8_t* buffer, size_t length) {
  const uint64_t unit = std::max<uint32_t>(sector_size_, 512);
  while (length > 0) {
    const DirectSpan piece = direct_span(offset, length, unit);
    const uint64_t start = piece.start;
    const size_t head = piece.head;
    const size_t take = piece.take;
    const size_t span = piece.span;
    uint8_t* sectors = bounce(span);
    if (sectors == nullptr) return ENOMEM;
    int error = pread_all(fd_, sectors, span, start);
    if (error != 0) return error;
    std::memcpy(buffer, sectors + head, take);
    buffer += take;
    offset += take;
    length -= take;
  }
  return 0;
}

int FileStore::write_direct(uint64_t offset, const uint8_t* buffer,
                            size_t length) {
  const uint64_t unit = std::max<uint32_t>(sector_size_, 512);
  while (length > 0) {
    const DirectSpan piece = direct_span(offset, length, unit);
    const uint64_t start = piece.start;
    const size_t head = piece.head;
    const size_t take = piece.take;
    const size_t span = piece.span;
    uint8_t* sectors = bounce(span);
    if (sectors == nullptr) return ENOMEM;
    // A part of a sector is written with the rest of the sector as it is.
    if (head != 0 || span != take) {
      int error = pread_all(fd_, sectors, span, start);
      if (error != 0) return error;
    }
    std::memcpy(sectors + head, buffer, take);
    int error = pwrite_all(fd_, sectors, span, start);
    if (error != 0) return error;
    buffer += take;
    offset += take;
    length -= take;
  }
  return 0;
}

int FileStore::flush() {
  if (read_only_) return 0;
  if (::fsync(fd_) != 0) return errno;
  // What a loop device over these bytes still caches is now out of date:
  // whoever reads or mounts it next must get what was written.
  for (const HeldDevice& d : held_.devices) {
    ::posix_fadvise(d.fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  return 0;
}

}  // namespace zelk
