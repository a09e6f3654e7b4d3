#pragma once
// Examination of a disk image: the FAT12/16/32 boot sector checks, the
// drive parameters derived from a valid one, and the MBR partitions that
// hold such volumes. Pure functions over bytes and a VolumeStore; nothing
// here maps drive letters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "volume/volume_geometry.h"
#include "os/volume_store.h"

namespace zelk {

inline constexpr size_t kBootSectorBytes = 512;

// What a valid boot sector says about its volume. The parameters' drive
// field is left for the drive map.
struct VolumeLayout {
  DriveParameters params;
  Sector total_sectors = 0;  // 32 bits on FAT, 64 on exFAT
  uint32_t clusters = 0;
  std::string note;  // what a reader should know of a volume still taken
  uint64_t bytes() const {
    return total_sectors * params.bytes_per_sector;
  }
};

// Checks the first 512 bytes of a volume. On success fills layout and
// returns true; otherwise reason says in a few words what is wrong.
bool check_boot_sector(const uint8_t* sector, VolumeLayout& layout,
                       std::string& reason);

// One primary partition table entry (MBR offsets 1BEh + 16 * index).
struct PartitionEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t first_sector = 0;  // in the device's logical sectors
  uint32_t sector_count = 0;
};

// The four entries when the sector carries the 55AAh mark and its table is
// well formed (status bytes 00h or 80h, at least one entry in use).
bool read_partition_table(const uint8_t* sector, PartitionEntry entries[4]);
bool is_fat_partition_type(uint8_t type);  // 01h, 04h, 06h, 0Bh, 0Ch, 0Eh

// A volume found in a store: its place in bytes and its layout.
struct ProbedVolume {
  uint64_t offset = 0;
  VolumeLayout layout;
  bool floppy_style = false;  // at sector 0 of the store, no MBR
  int partition = 0;  // 1-4 for an MBR partition, the entry slot for a GPT one
};

struct ProbeResult {
  std::vector<ProbedVolume> volumes;
  // Why no volume was found, or why partitions were passed over.
  std::string reason;
};

// Sector 0 with a valid boot sector (FAT12, FAT16 or FAT32) is one
// volume; otherwise the FAT partitions of an MBR give one volume each, in
// partition order.
ProbeResult probe_volumes(VolumeStore& store);

}  // namespace zelk
