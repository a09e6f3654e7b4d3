#pragma once
// An exFAT drive as the FAT engine reaches it: its bytes through the drive
// map's sector transfers (so bounds, write protection and the undo file
// hold as on FAT), the bitmap as the modes' free clusters, and the drive
// parameters and recovery context the chaining modes read it by.

#include <cstdint>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/byte_source.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "volume/drive_context.h"
#include "volume/drive_map.h"

namespace zelk {

class DriveBytes : public exfat::ByteSource {
 public:
  DriveBytes(DriveMap& drives, int drive)
      : drives_(drives),
        drive_(drive),
        sector_(drives.parameters(drive)->bytes_per_sector),
        size_(drives.volume_bytes(drive)) {}
  uint64_t size() const override { return size_; }
  uint64_t sector_bytes() const { return sector_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) override {
    return transfer(offset, out, length, false);
  }
  bool read_fresh(uint64_t offset, uint8_t* out, size_t length) {
    return transfer(offset, out, length, true);
  }
  // Writes after over its range, the rest of each sector as it is now; a
  // failed transfer ends the run with the disk error of operation.
  void write(const exfat::Change& change, const char* operation);

 private:
  bool transfer(uint64_t offset, uint8_t* out, size_t length, bool fresh);

  DriveMap& drives_;
  int drive_;
  uint64_t sector_;
  uint64_t size_;
  std::vector<uint8_t> scratch_;
};

// The bitmap (as the run may have changed it) as the chaining modes see it.
class BitmapFreeClusters : public FreeClusters {
 public:
  explicit BitmapFreeClusters(const exfat::AllocationBitmap& bitmap)
      : bitmap_(bitmap) {}
  bool free(Cluster n) const override { return !bitmap_.allocated(n); }

 private:
  const exfat::AllocationBitmap& bitmap_;
};

// The modes count a cluster's sectors in a byte: larger clusters are
// beyond them.
inline bool modes_fit(const exfat::BootRegion& boot) {
  return boot.sectors_per_cluster_shift <= 8;
}

// The drive parameters of the volume as the modes read them; the cluster
// mask is left 0 where the clusters are beyond the modes.
DriveParameters exfat_drive_parameters(const exfat::BootRegion& boot,
                                       int drive);

// Fills context for the chaining modes over the drive: clusters read
// through the drive map from the cluster heap, free clusters from free,
// every link in the draft (there is no FAT table to write).
void open_exfat_mode_context(RecoveryContext& context, DriveMap& drives,
                             int drive, const DriveParameters& params,
                             const FreeClusters& free, uint32_t cluster_bytes);

}  // namespace zelk
