// Parents are found by walking up ".." with a mark per folder, never by
// recursion: a hostile volume may chain a million folders, or loop.

#include "lost/lost_tree.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "lost/lost_links.h"
#include "volume/directory.h"
#include "volume/short_entry.h"
#include "volume/sector_io.h"

namespace zelk {

namespace {

constexpr uint32_t kMaxDirectoryBytes = 65536 * kDirEntryBytes;

struct Naming {
  int folder = kNoFolder;
  uint32_t slot = 0;
};

// The clusters of a folder whose FAT chain is still there.
std::vector<Cluster> fat_chain(const DriveContext& context, Cluster first) {
  std::vector<Cluster> chain;
  const Cluster highest = highest_cluster_number(context);
  const size_t most = kMaxDirectoryBytes / context.cluster_bytes;
  for (Cluster c = first; c >= 2 && c <= highest && chain.size() < most;) {
    chain.push_back(c);
    const Cluster next = get_fat_entry(context, c);
    if (is_end_of_chain(next) || next == kFreeCluster) break;
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    c = next;
  }
  return chain;
}

// Calls f(slot, index) for each slot of the buffer that names a folder.
template <typename F>
void each_folder_slot(const uint8_t* bytes, uint32_t count, FatType type,
                      uint32_t base, F f) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* slot = bytes + size_t{k} * kDirEntryBytes;
    if (slot[0] == 0) return;
    const uint8_t attribute = slot[kEntryAttribute];
    if ((attribute & kAttributeLongNameMask) == kAttributeLongName) continue;
    if ((attribute & (kAttributeDirectory | kAttributeVolume)) !=
            kAttributeDirectory ||
        slot[0] == '.') {
      continue;
    }
    f(short_entry_cluster(slot, type), base + k);
  }
}

// The folders the live root's slots name.
std::unordered_set<Cluster> named_by_root(const DriveContext& context) {
  std::unordered_set<Cluster> named;
  const FatType type = fat_type(context);
  const bool fat32 = type == FatType::Fat32;
  auto note = [&](Cluster c, uint32_t) { named.insert(c); };
  if (!fat32) {
    const uint32_t bytes = root_region_bytes(context);
    if (bytes == 0) return named;
    std::vector<uint8_t> buffer(bytes);
    read_root(context, buffer.data());
    each_folder_slot(buffer.data(), bytes / kDirEntryBytes, type, 0, note);
    return named;
  }
  std::vector<uint8_t> buffer(context.cluster_bytes);
  for (Cluster c : fat_chain(context, context.params->root_cluster)) {
    read_cluster(context, buffer.data(), c);
    each_folder_slot(buffer.data(), context.cluster_bytes / kDirEntryBytes,
                     type, 0, note);
  }
  return named;
}

// Calls f(first cluster) for each slot of the cluster that names a file
// or a folder.
template <typename F>
void each_named_cluster(const uint8_t* bytes, uint32_t count, FatType type,
                        F f) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* slot = bytes + size_t{k} * kDirEntryBytes;
    if (slot[0] == 0) return;
    const uint8_t attribute = slot[kEntryAttribute];
    if ((attribute & kAttributeLongNameMask) == kAttributeLongName ||
        (attribute & kAttributeVolume) != 0 || slot[0] == '.') {
      continue;
    }
    f(short_entry_cluster(slot, type));
  }
}

// A chain that stopped where no later cluster followed within reach goes
// on through the later clusters the scan found anywhere: one whose slots
// name, as a first cluster, the cluster where the chain stopped is the
// folder's next (its files were written before the folder grew, as mtools
// does when it copies many files at once).
void extend_chains(const DriveContext& context, const LostScan& scan,
                   const std::vector<Cluster>& stops, LostTree& tree) {
  std::unordered_set<Cluster> used;
  for (const LostFolder& folder : tree.folders) {
    used.insert(folder.clusters.begin(), folder.clusters.end());
  }
  const FatType type = fat_type(context);
  const uint32_t per_cluster = context.cluster_bytes / kDirEntryBytes;
  std::unordered_map<Cluster, size_t> at;     // cluster -> later index
  std::unordered_map<Cluster, size_t> naming;  // named cluster -> index
  std::vector<uint8_t> buffer(context.cluster_bytes);
  bool any = false;
  for (size_t f = 0; f < tree.folders.size() && !any; ++f) {
    any = tree.folders[f].end == ChainEnd::kNotDirectory;
  }
  if (!any) return;
  for (size_t k = 0; k < scan.later.size(); ++k) {
    const Cluster c = scan.later[k].cluster;
    if (used.count(c) != 0) continue;
    at.emplace(c, k);
    read_cluster(context, buffer.data(), c);
    each_named_cluster(buffer.data(), per_cluster, type,
                       [&](Cluster named) { naming.emplace(named, k); });
  }
  const size_t most = kMaxDirectoryBytes / context.cluster_bytes;
  for (size_t f = 0; f < tree.folders.size(); ++f) {
    LostFolder& folder = tree.folders[f];
    if (folder.in_use || folder.end != ChainEnd::kNotDirectory) continue;
    Cluster stop = stops[f];
    while (folder.clusters.size() < most) {
      auto next = at.find(stop);
      if (next == at.end()) next = naming.find(stop);
      if (next == at.end() || next == naming.end()) break;
      const LaterCluster& later = scan.later[next->second];
      if (!used.insert(later.cluster).second) break;
      folder.clusters.push_back(later.cluster);
      if (later.last) {
        folder.end = ChainEnd::kNeverUsedSlot;
        break;
      }
      stop = later.cluster + 1;
    }
  }
}

void chain_folders(const DriveContext& context, const LostScan& scan,
                   const LostTreeLimits& limits, LostTree& tree,
                   std::vector<Cluster>& stops) {
  uint32_t walks = 0;
  for (const FoundFolder& found : scan.folders) {
    LostFolder folder;
    Cluster stop = 0;
    folder.first = found.first;
    folder.dot_dot = found.dot_dot;
    folder.in_use = !cluster_is_free(context, found.first);
    if (folder.in_use) {
      folder.clusters = fat_chain(context, found.first);
    } else if (found.full && walks < limits.most_walks) {
      ++walks;
      FolderChain chain = find_folder_chain(context, found.first, found.dot_dot,
                                            limits.most_reads_per_walk);
      folder.clusters = std::move(chain.clusters);
      folder.end = chain.end;
      stop = chain.stop;
    } else if (found.full) {
      ++tree.chains_cut;
      folder.end = ChainEnd::kTooLong;
    }
    if (folder.clusters.empty()) folder.clusters.push_back(found.first);
    tree.folders.push_back(std::move(folder));
    stops.push_back(stop);
  }
}

}  // namespace

std::string lost_folder_name(Cluster first) {
  char name[16];
  std::snprintf(name, sizeof name, "DIR%08u", static_cast<unsigned>(first));
  return name;
}

LostTree build_lost_tree(const DriveContext& context, const LostScan& scan,
                         const LostTreeLimits& limits) {
  LostTree tree;
  std::vector<Cluster> stops;
  chain_folders(context, scan, limits, tree, stops);
  extend_chains(context, scan, stops, tree);
  std::vector<LostFolder>& folders = tree.folders;
  const int count = static_cast<int>(folders.size());
  std::unordered_map<Cluster, int> by_first;
  for (int f = 0; f < count; ++f) by_first.emplace(folders[f].first, f);

  // Which found folder's slots name which found folder: a live slot wins
  // over a deleted one, the first read over later ones.
  const FatType type = fat_type(context);
  const bool fat32 = type == FatType::Fat32;
  std::unordered_map<Cluster, std::vector<Naming>> named;
  size_t namings = 0;
  std::vector<uint8_t> buffer(context.cluster_bytes);
  const uint32_t per_cluster = context.cluster_bytes / kDirEntryBytes;
  for (int f = 0; f < count && namings < limits.most_named; ++f) {
    for (size_t k = 0; k < folders[f].clusters.size(); ++k) {
      read_cluster(context, buffer.data(), folders[f].clusters[k]);
      each_folder_slot(buffer.data(), per_cluster, type,
                       static_cast<uint32_t>(k * per_cluster),
                       [&](Cluster c, uint32_t slot) {
                         if (by_first.count(c) == 0 || namings >= limits.most_named) {
                           return;
                         }
                         named[c].push_back({f, slot});
                         ++namings;
                       });
    }
  }
  auto naming_by = [&](int f, int parent) -> uint32_t {
    auto it = named.find(folders[f].first);
    if (it == named.end()) return LostFolder::kNoEntry;
    for (const Naming& n : it->second) {
      if (n.folder == parent) return n.slot;
    }
    return LostFolder::kNoEntry;
  };

  const std::unordered_set<Cluster> root_named =
      limits.live_tree ? named_by_root(context) : std::unordered_set<Cluster>{};
  const Cluster root = fat32 ? context.params->root_cluster : 0;
  auto is_root = [&](Cluster c) { return c == 0 || (fat32 && c == root); };

  // The parent each folder claims: by "..", else by a slot naming it.
  for (int f = 0; f < count; ++f) {
    LostFolder& folder = folders[f];
    auto up = by_first.find(folder.dot_dot);
    if (!is_root(folder.dot_dot) && up != by_first.end() && up->second != f) {
      folder.parent = up->second;
      folder.entry = naming_by(f, folder.parent);
      continue;
    }
    if (is_root(folder.dot_dot)) continue;
    auto it = named.find(folder.first);
    if (it == named.end()) continue;
    for (const Naming& n : it->second) {
      if (n.folder != f) {
        folder.parent = n.folder;
        folder.entry = n.slot;
        break;
      }
    }
  }

  // Reachable: the live tree holds a slot for it all the way up to the
  // root. 0 unknown, 1 on the current walk, 2 reachable, 3 not.
  std::vector<uint8_t> state(folders.size(), 0);
  std::vector<int> path;
  for (int f = 0; f < count; ++f) {
    path.clear();
    int at = f;
    uint8_t verdict = 3;
    while (true) {
      if (state[at] >= 2) {
        verdict = state[at];
        break;
      }
      if (state[at] == 1) break;  // a loop of ".."
      state[at] = 1;
      path.push_back(at);
      const LostFolder& folder = folders[at];
      if (is_root(folder.dot_dot)) {
        verdict = root_named.count(folder.first) != 0 ? 2 : 3;
        break;
      }
      auto up = by_first.find(folder.dot_dot);
      if (up == by_first.end() || !folders[up->second].in_use ||
          naming_by(at, up->second) == LostFolder::kNoEntry) {
        break;
      }
      at = up->second;
    }
    for (int p : path) state[p] = verdict;
  }

  for (int f = 0; f < count; ++f) tree.reachable += state[f] == 2;
  link_lost_folders(
      folders, [&](int f) { return state[f] == 2; }, &LostFolder::entry,
      LostFolder::kNoEntry, tree.top);
  return tree;
}

}  // namespace zelk
