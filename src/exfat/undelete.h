#pragma once
// Bringing a deleted entry set back: its clusters (consecutive for a
// NoFatChain file, else the FAT chain the deleting driver left), and the
// bytes a recovery changes, in the order they must reach the disk.
// Reads only; the caller writes the changes.

#include <cstdint>
#include <vector>

#include "exfat/byte_source.h"
#include "exfat/directory_listing.h"
#include "exfat/entry_set.h"
#include "exfat/fault.h"
#include "exfat/volume.h"

namespace zelk::exfat {

// Bytes of the volume as read and as they are to be.
struct Change {
  uint64_t where = 0;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

// Written in three steps, each flushed before the next: the allocation
// (FAT entries, then bitmap bits), the entry set, then PercentInUse. A
// break between them leaves clusters no entry owns, never an entry over
// free clusters.
struct UndeletePlan {
  std::vector<Change> allocation;
  std::vector<Change> entries;
  std::vector<Change> percent;  // empty when PercentInUse is FFh or unchanged
};

// How a deleted file's clusters are known.
enum class ChainState {
  Contiguous,  // NoFatChain: from the first cluster and the length
  FatChain,    // a FAT chain that is still whole and fits the length
  Lost,        // neither: to be built over the free clusters
  Empty,       // no clusters at all (length 0 or first cluster 0)
};

struct DeletedChain {
  ChainState state = ChainState::Lost;
  std::vector<uint32_t> clusters;
  bool all_free = false;  // every cluster clear in the bitmap
};

// The clusters of a deleted set as far as the volume still tells them.
// A FAT chain counts only when it covers the length exactly, ends there
// with the end mark and every cluster of it is free; a file of one cluster
// needs no FAT entry.
// Without with_clusters a contiguous file's clusters are only tested,
// not listed.
DeletedChain deleted_chain(ByteSource& source, const Volume& volume,
                           const EntrySet& set, bool with_clusters = true);

// Volume offsets of the set's entries, along the directory's chain.
bool entry_offsets(const BootRegion& boot, const std::vector<uint32_t>& dir,
                   const EntrySet& set, std::vector<uint64_t>& offsets);

// The changes that make the set live over `clusters`: with no_fat_chain
// they must be consecutive and no FAT entry is written; otherwise each is
// linked to the next and NoFatChain is cleared. A length other than the
// set's DataLength (a chain that covers part of the file) becomes its
// DataLength and bounds its ValidDataLength. Reads the entries and FAT
// entries it changes; `volume.bitmap` is left as it was.
inline constexpr uint64_t kSetLength = UINT64_MAX;
Fault plan_undelete(ByteSource& source, const Volume& volume,
                    const std::vector<uint32_t>& directory_clusters,
                    const EntrySet& set, const std::vector<uint32_t>& clusters,
                    bool no_fat_chain, UndeletePlan& plan,
                    uint64_t length = kSetLength);

// The clusters of the bitmap's own stream (FAT-chained), for offsets.
Fault bitmap_clusters(ByteSource& source, const Volume& volume,
                      std::vector<uint32_t>& clusters);

}  // namespace zelk::exfat
