#pragma once
// What the mounted file system serves, as the FUSE glue sees it: nodes by
// id, found by path, with a few fields each, their bytes and their extended
// attributes. Nothing here knows of FAT or of libfuse.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct MountedStat {
  bool folder = false;
  // A folder that cannot be listed (its directory could not be read).
  bool unreadable = false;
  uint64_t size = 0;
  // Local time; has_time false when the entry holds no valid date.
  bool has_time = false;
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // The fields are UTC, not local time (an exFAT time with its offset).
  bool utc = false;
  uint32_t nanoseconds = 0;
};

// A time of the stat from the fields the C library broke it down into.
inline void set_mounted_fields(MountedStat& s, const struct tm& fields) {
  s.has_time = true;
  s.year = fields.tm_year + 1900;
  s.month = fields.tm_mon + 1;
  s.day = fields.tm_mday;
  s.hour = fields.tm_hour;
  s.minute = fields.tm_min;
  // A leap second shows as the one before it.
  s.second = std::min(fields.tm_sec, 59);
}

// The fields of a moment, in UTC or in local time; no time for 0 (a file's
// time unknown) or a moment the C library cannot break down.
inline MountedStat mounted_time(time_t when, bool utc) {
  MountedStat s;
  struct tm fields {};
  if (when == 0) return s;
  if ((utc ? ::gmtime_r(&when, &fields) : ::localtime_r(&when, &fields)) ==
      nullptr) {
    return s;
  }
  s.utc = utc;
  set_mounted_fields(s, fields);
  return s;
}

// Bytes of a file as they lie in a descriptor, at an offset.
struct MountedPiece {
  int fd = -1;
  uint64_t offset = 0;
  uint32_t length = 0;
};

// Called from several threads at once.
class MountedTree {
 public:
  virtual ~MountedTree() = default;
  virtual std::optional<uint64_t> lookup(std::string_view path) = 0;
  virtual MountedStat stat(uint64_t id) = 0;
  virtual std::vector<uint64_t> children(uint64_t id) = 0;
  virtual const std::string& name(uint64_t id) = 0;
  // Bytes read, or -1 for an error of the volume.
  virtual int64_t read(uint64_t id, uint64_t offset, uint32_t length,
                       uint8_t* buffer) = 0;
  // The bytes read would give, as pieces of descriptors that the kernel
  // moves to the reader itself; false where only read can give them.
  virtual bool pieces(uint64_t, uint64_t, uint32_t,
                      std::vector<MountedPiece>&) {
    return false;
  }
  virtual std::vector<std::string> attribute_names(uint64_t id) = 0;
  virtual std::optional<std::string> attribute(uint64_t id,
                                               std::string_view name) = 0;
  virtual uint64_t volume_bytes() = 0;
  virtual uint32_t block_bytes() = 0;
  virtual uint64_t node_count() = 0;
};

}  // namespace zelk
