#pragma once
// The clusters of a file or directory: consecutive from the first when the
// stream says NoFatChain, else linked through the active FAT.

#include <cstdint>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/byte_source.h"
#include "exfat/fault.h"

namespace zelk::exfat {

inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kBadCluster = 0xFFFFFFF7;

// One FAT entry of the active FAT.
Fault read_fat_entry(ByteSource& source, const BootRegion& boot,
                     uint32_t cluster, uint32_t& next);

// A deleted file's chain is what the deleting driver left: exfat-fuse 1.3
// zeroes the FAT entries of a fragmented file (a contiguous one has none)
// and clears its bitmap bits, so its chain reads as ClusterOutOfRange.
//
// The clusters that hold `length` bytes from `first` (length 0 with a FAT
// chain: up to the end mark, as for the root directory). At most
// max_clusters are collected; a chain that goes on past every cluster of the
// volume loops. A FAT chain that ends before `length` is covered gives
// ChainTooShort with the clusters found so far in `clusters`.
Fault cluster_chain(ByteSource& source, const BootRegion& boot, uint32_t first,
                    bool no_fat_chain, uint64_t length, uint32_t max_clusters,
                    std::vector<uint32_t>& clusters);

}  // namespace zelk::exfat
