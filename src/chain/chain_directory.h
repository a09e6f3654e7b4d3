#pragma once
// The chain of a deleted folder, found from its clusters' content: which
// clusters hold directory slots (the slot parser), and the walk in disk
// order from the folder's first cluster that steps over the clusters of the
// files and folders it holds. Nothing here writes.

#include <cstdint>
#include <vector>

#include "volume/directory.h"
#include "volume/proposed_chain.h"

namespace zelk {

// What a slot may point at: the volume's cluster range and size.
struct SlotLimits {
  Cluster highest = 0;        // highest cluster number
  uint32_t cluster_bytes = 0;
  FatType fat_type = FatType::Fat12;  // whether a slot's high word counts
  Cluster root_cluster = 0;   // what ".." may also hold on FAT32, else 0
};

enum class ClusterLook {
  kNotDirectory,
  kDirectory,     // every slot parses, none is never-used
  kDirectoryEnd,  // every slot parses, one is never-used: the last cluster
};

// One 32-byte slot: a used, deleted or never-used entry with a sane
// attribute, name, time, date, cluster and size, or a long-name slot.
bool is_directory_slot(const uint8_t* slot, const SlotLimits& limits);
// A cluster of size bytes that could follow a folder's first cluster: all
// its slots parse, it does not open with "." and its first slot is in use
// (a directory grows by a cluster only for an entry to put there).
ClusterLook look_at_later_cluster(const uint8_t* bytes, uint32_t size,
                                  const SlotLimits& limits);
// A folder's first cluster: "." pointing at self, ".." at parent (0 for
// the root), and every slot parses.
ClusterLook look_at_first_cluster(const uint8_t* bytes, uint32_t size,
                                  Cluster self, Cluster parent,
                                  const SlotLimits& limits);

enum class ChainEnd {
  kNeverUsedSlot,  // the last cluster holds the end of the entries
  kNotDirectory,   // the next candidate held no directory slots
  kInUse,          // the next cluster belongs to another file
  kVolumeEnd,
  kTooLong,        // more clusters than a directory may have
};

struct FolderChain {
  std::vector<Cluster> clusters;  // empty: the first cluster opens no folder
  ChainEnd end = ChainEnd::kNotDirectory;
  Cluster stop = 0;  // the cluster the walk stopped at, for kInUse
};

// The folder's chain as a proposal, for the chain transaction.
ProposedChain proposed_chain(const FolderChain& chain);

SlotLimits slot_limits(const DriveContext& context);

// What a run may read past full folder clusters in all (see
// find_folder_chain; walks given most_reads are bounded by it alone), and
// setting it afresh.
inline constexpr uint64_t kLookAheadBudget = 64u << 20;
void set_look_ahead_budget(uint64_t bytes);
// The chain of the deleted folder that begins at first, whose parent
// directory begins at parent. Only free clusters are taken; a cluster in
// use where the folder would go on ends the chain there. Past most_reads
// clusters read, the folders below and this one included, the chain ends
// (kTooLong).
FolderChain find_folder_chain(const DriveContext& context, Cluster first,
                              Cluster parent,
                              uint32_t most_reads = UINT32_MAX);
// The folder's entries read from its chain into list, as load_subdirectory
// reads a live one.
void load_folder_chain(DirectoryList& list, const DriveContext& context,
                       Cluster first, const std::vector<Cluster>& clusters);

}  // namespace zelk
