#pragma once
// The exFAT boot region: the main one at sector 0 and its backup at sector
// 12, each 12 sectors, the last a checksum of the eleven before it.

#include <cstddef>
#include <cstdint>

#include "exfat/byte_source.h"
#include "exfat/fault.h"

namespace zelk::exfat {

inline constexpr size_t kBootRegionSectors = 12;

// The fields of a boot sector, checked. Offsets and lengths in sectors as
// on disk; the helpers give bytes.
struct BootRegion {
  uint64_t partition_offset = 0;
  uint64_t volume_length = 0;
  uint32_t fat_offset = 0;
  uint32_t fat_length = 0;
  uint32_t cluster_heap_offset = 0;
  uint32_t cluster_count = 0;
  uint32_t root_cluster = 0;
  uint32_t serial = 0;
  uint16_t revision = 0;
  uint16_t volume_flags = 0;  // bit 0 ActiveFat, 1 VolumeDirty, 2 MediaFailure
  uint8_t bytes_per_sector_shift = 0;
  uint8_t sectors_per_cluster_shift = 0;
  uint8_t number_of_fats = 0;
  uint8_t percent_in_use = 0;  // FFh: not known
  bool from_backup = false;    // the main region was damaged

  uint32_t bytes_per_sector() const { return 1U << bytes_per_sector_shift; }
  uint64_t cluster_bytes() const {
    return uint64_t{1} << (bytes_per_sector_shift + sectors_per_cluster_shift);
  }
  unsigned active_fat() const { return volume_flags & 1U; }
  bool dirty() const { return (volume_flags & 2U) != 0; }
  // Byte offset of the active FAT's entry for a cluster.
  uint64_t fat_entry_offset(uint32_t cluster) const {
    return (uint64_t{fat_offset} + uint64_t{active_fat()} * fat_length) *
               bytes_per_sector() +
           uint64_t{cluster} * 4;
  }
  bool valid_cluster(uint32_t cluster) const {
    return cluster >= 2 && cluster - 2 < cluster_count;
  }
  // Byte offset of a cluster of the heap (2 is the first).
  uint64_t cluster_offset(uint32_t cluster) const {
    return uint64_t{cluster_heap_offset} * bytes_per_sector() +
           uint64_t{cluster - 2} * cluster_bytes();
  }
};

// Whether a sector begins with an exFAT boot sector's jump and name.
bool has_exfat_signature(const uint8_t* sector, size_t size);

// Checks one boot sector (at least 512 bytes) on its own; volume_bytes, when
// not 0, bounds VolumeLength.
Fault parse_boot_sector(const uint8_t* sector, uint64_t volume_bytes,
                        BootRegion& boot);

// The checksum of a region's first eleven sectors, VolumeFlags and
// PercentInUse left out (they change without the checksum being rewritten).
uint32_t boot_checksum(const uint8_t* region, uint32_t bytes_per_sector);

// The main boot region, else the backup when the main one fails its checks
// or its checksum; the main region's fault when both fail.
Fault read_boot_region(ByteSource& source, BootRegion& boot);

}  // namespace zelk::exfat
