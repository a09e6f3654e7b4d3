#pragma once
// An exFAT drive of the run as the exFAT dialog and the lost-folder scan
// read it: its bytes through the drive map, the opened volume, a listing
// line of an entry set, the copy of a file's bytes and a recovery context
// for the chaining modes over the bitmap's free clusters.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/settings.h"
#include "exfat/byte_source.h"
#include "exfat/entry_set.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "recover/copy_out.h"
#include "volume/drive_context.h"
#include "volume/drive_map.h"
#include "volume/sector_io.h"

namespace zelk {

// The bytes of an exFAT drive through the drive map's sector transfers,
// so that bounds, write protection and the undo file hold as on FAT.
class DriveBytes : public exfat::ByteSource {
 public:
  DriveBytes(DriveMap& drives, int drive)
      : drives_(drives),
        drive_(drive),
        sector_(drives.parameters(drive)->bytes_per_sector),
        size_(drives.volume_bytes(drive)) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) override {
    return transfer(offset, out, length, false);
  }
  bool read_fresh(uint64_t offset, uint8_t* out, size_t length) {
    return transfer(offset, out, length, true);
  }
  // Writes after over its range, the rest of each sector as it is now.
  void write(const exfat::Change& change, const char* operation) {
    const uint64_t first = change.where / sector_;
    const uint64_t last = (change.where + change.after.size() - 1) / sector_;
    std::vector<uint8_t> sectors((last - first + 1) * sector_);
    const uint32_t count = static_cast<uint32_t>(last - first + 1);
    int code = drives_.read_fresh(drive_, sectors.data(),
                                  static_cast<uint32_t>(first), count);
    if (code != kTransferOk) report_disk_error(operation, 0, code);
    std::copy(change.after.begin(), change.after.end(),
              sectors.begin() + static_cast<ptrdiff_t>(change.where - first * sector_));
    code = drives_.write(drive_, sectors.data(), static_cast<uint32_t>(first),
                         count);
    if (code != kTransferOk) report_disk_error(operation, 0, code);
  }

 private:
  bool transfer(uint64_t offset, uint8_t* out, size_t length, bool fresh) {
    if (length == 0) return offset <= size_;
    if (offset > size_ || length > size_ - offset) return false;
    const uint64_t first = offset / sector_;
    const uint64_t last = (offset + length - 1) / sector_;
    const uint64_t count = last - first + 1;
    if (count > UINT32_MAX) return false;
    const bool aligned = offset % sector_ == 0 && length % sector_ == 0;
    uint8_t* target = out;
    if (!aligned) {
      scratch_.resize(count * sector_);
      target = scratch_.data();
    }
    const int code =
        fresh ? drives_.read_fresh(drive_, target, static_cast<uint32_t>(first),
                                   static_cast<uint32_t>(count))
              : drives_.read(drive_, target, static_cast<uint32_t>(first),
                             static_cast<uint32_t>(count));
    if (code != kTransferOk) return false;
    if (!aligned) std::memcpy(out, target + (offset - first * sector_), length);
    return true;
  }

  DriveMap& drives_;
  int drive_;
  uint64_t sector_;
  uint64_t size_;
  std::vector<uint8_t> scratch_;
};

// Prints the text and ends the run with status 1.
[[noreturn]] void fail(const std::string& text);

// "C:".
std::string drive_name(int drive);

struct ExfatDrive {
  ExfatDrive(DriveMap& map, int letter)
      : drives(map), drive(letter), bytes(map, letter) {
    const exfat::Fault f = exfat::open_volume(bytes, volume);
    if (!f.ok()) fail("zelk: " + drive_name(drive) + " " + exfat::message(f));
  }
  DriveMap& drives;
  int drive;
  DriveBytes bytes;
  exfat::Volume volume;
};

// The DOS columns of a set: exFAT keeps no short name, so that column is
// blank and the whole name follows, as a long name does on FAT; "free" or
// "used" says whether a recovery may take its clusters.
std::string entry_columns(const exfat::EntrySet& set, bool free);
// The columns, then the whole name.
void print_entry(const exfat::EntrySet& set, bool free);

// The timestamp as local time; null when its fields hold no date.
const LocalTime* local_time(const exfat::Timestamp& t, LocalTime& time);

// The file's bytes: ValidDataLength of them from its clusters, zeros up to
// DataLength, as a driver reads it.
void copy_bytes(ExfatDrive& d, const exfat::EntrySet& set,
                const std::vector<uint32_t>& clusters, const ByteSink& sink);

// The bitmap (as this run changed it) as the chaining modes see it.
class BitmapFreeClusters : public FreeClusters {
 public:
  explicit BitmapFreeClusters(const exfat::AllocationBitmap& bitmap)
      : bitmap_(bitmap) {}
  bool free(Cluster n) const override { return !bitmap_.allocated(n); }

 private:
  const exfat::AllocationBitmap& bitmap_;
};

// A recovery context for the chaining modes over an exFAT drive: clusters
// read through the drive map from the cluster heap, free clusters from the
// bitmap, every link in the draft (there is no FAT table to write).
struct ModeContext {
  ModeContext(ExfatDrive& d, Settings& settings) : free(d.volume.bitmap) {
    const exfat::BootRegion& boot = d.volume.boot;
    params.drive = static_cast<uint8_t>(d.drive);
    params.exfat = true;
    params.bytes_per_sector = static_cast<uint16_t>(boot.bytes_per_sector());
    params.cluster_mask =
        static_cast<uint8_t>((1U << boot.sectors_per_cluster_shift) - 1);
    params.first_data_sector = boot.cluster_heap_offset;
    params.highest_cluster_number = boot.cluster_count + 1;
    params.fat_bits = 32;
    params.fat_count = 1;
    params.root_cluster = boot.root_cluster;
    context.drives = &d.drives;
    context.settings = &settings;
    context.drive = static_cast<int16_t>(d.drive);
    context.params = &params;
    context.free_clusters = &free;
    context.cluster_bytes = static_cast<uint32_t>(boot.cluster_bytes());
    context.sectors = std::make_unique<DriveSectors>(d.drives, d.drive);
    context.current_buffer = far_alloc_or_exit(context.cluster_bytes);
    context.previous_buffer = far_alloc_or_exit(context.cluster_bytes);
  }
  DriveParameters params;
  BitmapFreeClusters free;
  RecoveryContext context;
};

// Why the chaining modes cannot build this file's chain, or null.
const char* beyond_the_modes(const ExfatDrive& d, const exfat::EntrySet& set);

}  // namespace zelk
