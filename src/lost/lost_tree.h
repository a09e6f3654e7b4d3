#pragma once
// The tree of lost folders rebuilt from a scan: each found folder's chain
// (by the deleted-folder chaining, or by the FAT where its clusters are
// still in use), its parent by "..", or by an entry of another found folder
// that names it, and the folders that the live tree reaches left out.
// Folders with no parent found stand at the top, under LOST. Nothing here
// writes.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/chain_directory.h"
#include "lost/lost_links.h"
#include "lost/lost_scan.h"

namespace zelk {

inline constexpr int kNoFolder = kNoLostParent;

struct LostFolder {
  Cluster first = 0;
  Cluster dot_dot = 0;
  std::vector<Cluster> clusters;  // the chain, first cluster first
  ChainEnd end = ChainEnd::kNeverUsedSlot;
  bool in_use = false;  // its clusters are in use in the FAT: chained by it
  int parent = kNoFolder;
  // The slot of the parent's chain that names this folder; kNoEntry when
  // only ".." ties them (a parent cluster lost), or at the top.
  uint32_t entry = kNoEntry;
  std::vector<int> children;  // in the parent's slot order
  static constexpr uint32_t kNoEntry = UINT32_MAX;
};

struct LostTree {
  std::vector<LostFolder> folders;
  std::vector<int> top;  // in disk order
  size_t reachable = 0;  // found folders left out: the live tree has them
  // Folders whose chain the walk's budget left at their first cluster.
  size_t chains_cut = 0;
};

struct LostTreeLimits {
  // Full first clusters chained by the deleted-folder walk, which may read
  // ahead; past this a folder keeps its first cluster only.
  uint32_t most_walks = 1024;
  // Clusters each of those walks may read, its subfolders' included.
  uint32_t most_reads_per_walk = 2048;
  // Slots naming folders kept while parents are matched.
  uint32_t most_named = 1u << 20;
  // Leave out the folders the live root reaches; false when the drive is
  // seen through another format's geometry, whose root is not this one.
  bool live_tree = true;
};

LostTree build_lost_tree(const DriveContext& context, const LostScan& scan,
                         const LostTreeLimits& limits = {});

// "DIR00012345": the name a folder with no known name gets.
std::string lost_folder_name(Cluster first);

}  // namespace zelk
