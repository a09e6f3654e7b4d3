#pragma once
// The drive's side of carving for --lost: the clusters that no entry
// claims in the FAT in memory (the folders and found files already hold
// theirs), read in large transfers and carved by format; each carved file
// becomes a slot of a CARVED folder in memory, its chain linked in the FAT
// in memory, so that the listing and the copy treat it as any entry.
// Nothing is written to the volume.

#include <cstdint>
#include <unordered_set>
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
// `opening`: the clusters that open like a file, when the scan noted all.
CarvedFolder carve_free_clusters(DriveContext& context,
                                 const CarveProgress& progress = {},
                                 const std::vector<uint32_t>* opening = nullptr);

// The chain the format of the file's first cluster proves, found by the
// format search over the free clusters after it; no clusters when it does
// not prove one. `others`: the other files' first clusters with the runs
// their sizes give.
// `opening`: clusters that open like another file, in disk order (never
// this file's). `also_free`: clusters claimed only as the first cluster of
// a deleted entry, which a later file may have taken: candidates too.
ProposedChain propose_by_format(DriveContext& context, Cluster first,
                                uint32_t size,
                                const std::vector<ClusterRun>& others,
                                const std::vector<Cluster>& opening,
                                const std::unordered_set<Cluster>& also_free);

// The file's clusters from its first one on, when nothing says it lies in
// pieces: every one free, none opening like another file (`opening`, in
// disk order), and its last bytes the end its format marks (JPEG's EOI,
// PNG's IEND chunk, PDF's %%EOF, ZIP's end record); no clusters otherwise,
// or for a format without such a mark.
ProposedChain straight_by_format_end(DriveContext& context, Cluster first,
                                     uint32_t size,
                                     const std::vector<Cluster>& opening);

}  // namespace zelk
