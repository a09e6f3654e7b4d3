#pragma once
// The scan of a volume's data area for folders that no directory reaches
// any more (after a quick format, a wiped root, a damaged FAT): each
// cluster read once, in disk order and in large transfers, and each one
// whose slots parse as a folder's first cluster noted with its ".." cluster.
// Nothing here writes.

#include <cstdint>
#include <functional>
#include <vector>

#include "chain/chain_directory.h"
#include "volume/drive_context.h"
#include "lost/lost_geometry.h"

namespace zelk {

struct LostScanLimits {
  uint32_t transfer_bytes = 1u << 20;  // at least one cluster is read
  // More folders than this is not a card anyone filled: the scan stops.
  uint32_t most_folders = 1u << 18;
  // Later clusters of folders noted (past it, they are not).
  uint32_t most_later = 1u << 16;
  // Sectors opening with "." and ".." off this geometry's clusters noted.
  uint32_t most_off_grid = 4096;
  // Clusters that open like a file noted for the carve (past it, the
  // carve looks for them itself).
  uint32_t most_opening = 1u << 22;
};

// A cluster whose slots all parse but that opens no folder: a folder's
// later cluster, perhaps far from the one before it.
struct LaterCluster {
  Cluster cluster = 0;
  bool last = false;  // holds a never-used slot
};

struct FoundFolder {
  Cluster first = 0;
  Cluster dot_dot = 0;  // as the ".." slot holds it (0: the root)
  bool full = false;    // no never-used slot: more clusters may follow
};

struct LostScan {
  std::vector<FoundFolder> folders;  // in disk order
  std::vector<LaterCluster> later;   // in disk order
  // Folders of another format's geometry, for guess_old_geometry.
  std::vector<DotSample> off_grid;   // in disk order
  // Clusters read that open like a file (carve.h), in disk order; cut off
  // at most_opening (opening_full).
  std::vector<Cluster> opening;
  bool opening_full = false;
  Cluster clusters_read = 0;
  Cluster unreadable = 0;  // clusters whose sectors could not be read
  bool full = false;       // stopped at most_folders
  // A break came during the scan: what was found before it is kept, and
  // the run ends with this status once that is shown.
  int break_status = 0;
};

// What the scan asks of each cluster when the volume is not FAT (whose
// "." and ".." slots tell it otherwise): whether the cluster opens a
// folder, kDirectory when more clusters of it may follow; and whether one
// that opens none may be a folder's later cluster.
class FolderTest {
 public:
  virtual ~FolderTest() = default;
  virtual ClusterLook look(const uint8_t* bytes, uint32_t size,
                           Cluster c) const = 0;
  virtual ClusterLook later(const uint8_t* bytes, uint32_t size) const = 0;
};

// Told after each transfer: clusters looked at, clusters in all, folders.
using LostProgress = std::function<void(Cluster, Cluster, size_t)>;

// The clusters from 2 to the highest that the FAT leaves free or that open
// a chain (a cluster the FAT links to from another is never a folder's
// first); after a format, every one. With a test (a volume without a FAT
// table), every cluster, with the test's own later clusters, and no other
// geometries.
LostScan scan_for_folders(const DriveContext& context,
                          const LostScanLimits& limits = {},
                          const LostProgress& progress = {},
                          const FolderTest* test = nullptr);


}  // namespace zelk
