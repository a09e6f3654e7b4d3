#pragma once
// The drive's side of carving for --lost: the clusters that no entry
// claims in the FAT in memory (the folders and found files already hold
// theirs), read in large transfers and carved by format; each carved file
// becomes a slot of a CARVED folder in memory, its chain linked in the FAT
// in memory, so that the listing and the copy treat it as any entry.
// Nothing is written to the volume.

#include <cstdint>
#include <vector>

#include "formats/format_search.h"
#include "lost/carve.h"
#include "volume/directory.h"
#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// Clusters of the drive a transfer at a time: a run read in disk order
// costs one read per megabyte.
class DriveClusterReader : public ClusterReader {
 public:
  explicit DriveClusterReader(const DriveContext& context,
                              uint32_t transfer_bytes = 1u << 20);
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override;

 private:
  bool read_run(uint32_t first, uint32_t count, uint8_t* out);

  const DriveContext& context_;
  uint32_t per_transfer_;
  std::vector<uint8_t> window_;
  uint32_t window_first_ = 0;
  uint32_t window_count_ = 0;
};

struct CarvedFolder {
  DirectoryList list;  // one slot per carved file, in disk order
  std::vector<std::string> names;  // "f0012345.jpg", by slot
  CarveResult result;
};

// Carves the free clusters; links each carved file's chain in the FAT in
// memory.
CarvedFolder carve_free_clusters(DriveContext& context,
                                 const CarveProgress& progress = {});

// The chain the format of the file's first cluster proves, found by the
// format search over the free clusters after it; no clusters when it does
// not prove one. `others`: the other files' first clusters with the runs
// their sizes give.
ProposedChain propose_by_format(DriveContext& context, Cluster first,
                                uint32_t size,
                                const std::vector<ClusterRun>& others);

}  // namespace zelk
