#pragma once
// The geometry of a FAT volume as its boot sector gives it, and its one FAT
// type (whose entry rules are in fat_entry_ops.h). The disk code owns it;
// the OS layer below knows only bytes, offsets and sizes. (exFAT stands
// beside it with a geometry of its own, src/exfat.)

#include <cstdint>

#include "volume/units.h"

namespace zelk {

enum class FatType { Fat12, Fat16, Fat32 };

// The parameters of one FAT drive, as the disk code reads them from its boot
// sector. Sector numbers and counts are 32-bit, enough for a FAT32 volume of
// 2 TB of 512-byte sectors.
struct DriveParameters {
  uint8_t drive = 0;                    // 0 = A
  uint16_t bytes_per_sector = 512;
  uint8_t cluster_mask = 0;             // sectors per cluster - 1
  uint16_t reserved_sectors = 0;        // first sector of the first FAT copy
  uint8_t fat_count = 0;
  uint16_t root_entries = 0;            // 0 on FAT32: the root is a chain
  uint32_t first_data_sector = 0;       // first sector of cluster 2
  uint32_t highest_cluster_number = 0;  // number of data clusters + 1
  uint32_t sectors_per_fat = 0;
  uint32_t first_root_sector = 0;
  uint8_t fat_bits = 12;                // 12, 16 or 32: ask fat_type()
  // FAT32 only.
  uint32_t root_cluster = 0;
  uint16_t fsinfo_sector = 0;           // 0: none
  bool fat_mirrored = true;             // false: only active_fat is used
  uint8_t active_fat = 0;
  // An exFAT volume: only bytes_per_sector and drive hold; the exFAT code
  // reads the rest from its boot region.
  bool exfat = false;
};

// The FAT type of a volume laid out as FAT32 or not with this highest
// cluster: 16-bit entries from 4085 clusters (highest cluster 0FF6h) on,
// as Windows and fsck.fat count it. FAT32 is named by the boot sector.
inline constexpr FatType fat_type_for(bool fat32_layout, Cluster highest) {
  return fat32_layout ? FatType::Fat32
         : highest > 0x0FF5 ? FatType::Fat16
                            : FatType::Fat12;
}
inline constexpr FatType fat_type(const DriveParameters& p) {
  return fat_type_for(p.fat_bits == 32, p.highest_cluster_number);
}
inline constexpr bool is_fat32(const DriveParameters& p) {
  return fat_type(p) == FatType::Fat32;
}

}  // namespace zelk
