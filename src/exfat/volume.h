#pragma once
// An exFAT volume opened for reading: its boot region, the root's
// allocation bitmap and up-case table.

#include <cstdint>
#include <string>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/byte_source.h"
#include "exfat/directory_listing.h"
#include "exfat/fault.h"
#include "exfat/upcase_table.h"

namespace zelk::exfat {

inline constexpr uint8_t kBitmapEntry = 0x81;
inline constexpr uint8_t kUpcaseEntry = 0x82;
inline constexpr uint8_t kLabelEntry = 0x83;

// Which clusters are in use: on exFAT the bitmap says it, not the FAT.
class AllocationBitmap {
 public:
  bool allocated(uint32_t cluster) const {
    const uint32_t bit = cluster - 2;
    return cluster >= 2 && bit / 8 < bits_.size() &&
           ((bits_[bit / 8] >> (bit % 8)) & 1) != 0;
  }
  uint32_t free_count(uint32_t cluster_count) const;
  uint32_t first_cluster = 0;
  uint64_t data_length = 0;
  uint64_t where = 0;  // byte offset of the bitmap's first byte
  std::vector<uint8_t> bits_;  // ClusterCount bits, cluster 2 first
};

struct Volume {
  BootRegion boot;
  AllocationBitmap bitmap;
  UpcaseTable upcase;
  std::u16string label;
  DirectoryListing root;  // listed with the volume's up-case table
};

// Reads the boot region (main, else backup), the root directory, the
// bitmap (the one for the active FAT when there are two) and the up-case
// table; the root is listed again with the table so that its name hashes
// are checked.
Fault open_volume(ByteSource& source, Volume& volume);

}  // namespace zelk::exfat
