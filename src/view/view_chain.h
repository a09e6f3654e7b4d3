#pragma once
// The chain the mounted view reads a deleted file by: the one ZELK would
// propose, from the modes of the table (dialog/chain_modes.h), computed
// read-only in the drive's draft. Each step of a short ordered list either
// gives a chain or passes; the first that gives one decides.

#include <cstdint>
#include <string>
#include <vector>

#include "volume/drive_context.h"

namespace zelk {

// The chain a file is read by and how it was found.
struct ChainProposal {
  std::vector<Cluster> clusters;
  // "contiguous", "text clusters", "not proven: ..."; empty for a live
  // file (its FAT chain).
  std::string proof;
};

// The chain of a deleted file of size bytes whose first cluster is first.
// The clusters the context holds reserved (directory_cluster, live_cluster)
// are never taken. Reads clusters; writes neither the FAT nor the volume,
// and leaves the draft empty. The chain may be shorter than the size (the
// bytes past it read as an error).
ChainProposal propose_deleted_chain(RecoveryContext& context, Cluster first,
                                    uint32_t size);

}  // namespace zelk
