// A deleted folder's FAT chain is gone, but its clusters still hold its
// slots. Folders grow while files are written into them, so a folder's
// later clusters lie after the clusters of the files its earlier clusters
// name; those are stepped over, anything else ends the walk.

#include "chain/chain_directory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "console/streams.h"
#include "volume/sector_io.h"
#include "os/byte_order.h"

namespace zelk {

namespace {

// A folder inside a folder inside ... deeper than this is damage.
constexpr int kMaxDepth = 32;
constexpr uint32_t kMaxDirectoryBytes = 65536 * kDirEntryBytes;
// How far past a full cluster the walk reads for the folder's next one.
constexpr uint32_t kLookAheadBytes = 8u << 20;
// Folders walked for one chain, those below it included: slots that name
// folders naming each other back would otherwise be walked again at every
// level.
constexpr uint32_t kMostFolderWalks = 4096;

struct WalkBudget {
  uint32_t walks = 0;
  uint32_t reads = 0;
  uint32_t most_reads = UINT32_MAX;
  bool spent() const {
    return walks >= kMostFolderWalks || reads >= most_reads;
  }
};

// One budget of look-ahead for the whole run: a crafted tree of many
// deleted folders, each with a full first cluster, must not read the volume
// over and over.
uint64_t look_ahead_left = kLookAheadBudget;
bool look_ahead_told = false;

// Takes one cluster's read from the budget; false, said once, when it is
// spent.
bool take_look_ahead(uint32_t bytes) {
  if (look_ahead_left >= bytes) {
    look_ahead_left -= bytes;
    return true;
  }
  if (!look_ahead_told) {
    look_ahead_told = true;
    console << "zelk: the look-ahead past full folder clusters ("
            << std::to_string(kLookAheadBudget >> 20).c_str()
            << " MB a run) is spent; the next deleted folders end at a full "
               "cluster\n";
  }
  return false;
}

bool is_name_byte(uint8_t c) {
  return c >= 0x20 && c != 0x7F && std::strchr("\"*/:<>?\\|", c) == nullptr;
}

bool all_zero(const uint8_t* bytes, uint32_t size) {
  for (uint32_t k = 0; k < size; ++k) {
    if (bytes[k] != 0) return false;
  }
  return true;
}

bool is_long_name(const uint8_t* slot) {
  return (slot[kEntryAttribute] & kAttributeLongNameMask) ==
         kAttributeLongName;
}

bool is_long_name_slot_sane(const uint8_t* slot) {
  const uint8_t order = slot[0];
  // A long name has at most 20 parts; 40h marks the last one.
  const bool order_ok =
      order == kDeletedMark ||
      ((order & 0xA0) == 0 && (order & 0x1F) >= 1 && (order & 0x1F) <= 20);
  return order_ok && slot[12] == 0 && load_le16(slot + 26) == 0;
}

bool time_is_sane(uint16_t time) {
  return (time & 0x1F) <= 29 && ((time >> 5) & 0x3F) <= 59 && (time >> 11) <= 23;
}

bool date_is_sane(uint16_t date) {
  if (date == 0) return true;
  const uint16_t month = (date >> 5) & 0x0F;
  return month >= 1 && month <= 12 && (date & 0x1F) >= 1;
}

Cluster slot_cluster(const uint8_t* slot, const SlotLimits& limits) {
  return short_entry_cluster(slot, limits.fat_type);
}

bool is_dot_slot(const uint8_t* slot, const char* name) {
  return std::memcmp(slot, name, 11) == 0 &&
         (slot[kEntryAttribute] & kAttributeDirectory) != 0;
}

// The slots from slot `from` on all parse, and after a never-used one
// every slot is never-used.
ClusterLook look_at_slots(const uint8_t* bytes, uint32_t size, uint32_t from,
                          const SlotLimits& limits) {
  for (uint32_t k = from * kDirEntryBytes; k + kDirEntryBytes <= size;
       k += kDirEntryBytes) {
    const uint8_t* slot = bytes + k;
    if (slot[0] == 0) {
      return all_zero(slot, size - k) ? ClusterLook::kDirectoryEnd
                                      : ClusterLook::kNotDirectory;
    }
    if (!is_directory_slot(slot, limits)) return ClusterLook::kNotDirectory;
  }
  return ClusterLook::kDirectory;
}

// Clusters the walk must step over: those of the files and folders that
// the folder's slots read so far name, all the way down. Kept as disjoint
// [begin, end) runs, so that a tree of many files is stepped over at once.
class Claims {
 public:
  void add(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    auto next = runs_.upper_bound(begin);
    if (next != runs_.begin()) {
      auto before = std::prev(next);
      if (before->second >= begin) {
        begin = before->first;
        end = std::max(end, before->second);
        next = runs_.erase(before);
      }
    }
    while (next != runs_.end() && next->first <= end) {
      end = std::max(end, next->second);
      next = runs_.erase(next);
    }
    runs_.emplace(begin, end);
  }
  void add(const Claims& other) {
    for (const auto& [begin, end] : other.runs_) add(begin, end);
  }
  // The first cluster from c on that no run holds.
  uint64_t step_over(uint64_t c) const {
    auto next = runs_.upper_bound(c);
    if (next == runs_.begin()) return c;
    auto run = std::prev(next);
    return c < run->second ? run->second : c;
  }

 private:
  std::map<uint64_t, uint64_t> runs_;  // begin -> end
};

FolderChain walk_folder(const DriveContext& context, Cluster first,
                        Cluster parent, int depth, Claims* tree,
                        WalkBudget& walks);

void claim_entries(const DriveContext& context, const uint8_t* bytes,
                   uint32_t from, Cluster self, int depth, Claims& claims,
                   WalkBudget& walks) {
  const SlotLimits limits = slot_limits(context);
  for (uint32_t k = from * kDirEntryBytes; k + kDirEntryBytes <= context.cluster_bytes;
       k += kDirEntryBytes) {
    const uint8_t* slot = bytes + k;
    if (slot[0] == 0) break;
    if (is_long_name(slot) || (slot[kEntryAttribute] & kAttributeVolume) != 0) {
      continue;
    }
    const Cluster c = slot_cluster(slot, limits);
    if (c < 2 || c > limits.highest) continue;
    if ((slot[kEntryAttribute] & kAttributeDirectory) != 0) {
      if (slot[0] == '.') continue;
      // The folder's own clusters and everything below it.
      if (depth < kMaxDepth && c != self && !walks.spent()) {
        walk_folder(context, c, self, depth + 1, &claims, walks);
      }
      claims.add(c, uint64_t{c} + 1);
    } else {
      const uint32_t size = load_le32(slot + kEntrySize);
      claims.add(c, uint64_t{c} + file_cluster_count(context, size));
    }
  }
}

// Some systems write a file's clusters before the folder grows by the
// cluster that takes its entry, so a full cluster may be followed by the
// clusters of a file that the next cluster names. The free clusters from
// gap on are read until one holds directory slots; it is the folder's
// next when its entries claim every cluster of the gap. 0, and the end in
// chain, when there is none; else the cluster, its bytes in buffer.
Cluster look_past_file(const DriveContext& context, Cluster gap, Cluster self,
                       int depth, const Claims& claims,
                       std::vector<uint8_t>& buffer, ClusterLook& look,
                       FolderChain& chain, WalkBudget& walks) {
  chain.end = ChainEnd::kNotDirectory;
  chain.stop = gap;
  const Cluster highest = highest_cluster_number(context);
  const uint32_t most_reads =
      std::max<uint32_t>(16, kLookAheadBytes / context.cluster_bytes);
  Cluster c = gap;
  for (uint32_t reads = 0; reads < most_reads; ++reads) {
    if (c >= highest || walks.reads >= walks.most_reads) return 0;
    ++walks.reads;
    ++c;
    if (!cluster_is_free(context, c)) {
      chain.end = ChainEnd::kInUse;
      chain.stop = c;
      return 0;
    }
    // A caller that bounds its walks itself (the lost-folder scan) does not
    // draw on the run's budget.
    if (walks.most_reads == UINT32_MAX &&
        !take_look_ahead(context.cluster_bytes)) {
      return 0;
    }
    read_cluster(context, buffer.data(), c);
    look = look_at_later_cluster(buffer.data(), context.cluster_bytes,
                                 slot_limits(context));
    if (look == ClusterLook::kNotDirectory) continue;
    Claims with_next = claims;
    claim_entries(context, buffer.data(), 0, self, depth, with_next, walks);
    if (with_next.step_over(gap) >= c) return c;
    return 0;
  }
  return 0;
}

FolderChain walk_with(const DriveContext& context, Cluster first,
                      Cluster parent, int depth, Claims& claims,
                      WalkBudget& walks) {
  ++walks.walks;
  FolderChain chain;
  const SlotLimits limits = slot_limits(context);
  if (first < 2 || first > limits.highest || !cluster_is_free(context, first)) {
    return chain;
  }
  std::vector<uint8_t> buffer(context.cluster_bytes);
  ++walks.reads;
  read_cluster(context, buffer.data(), first);
  ClusterLook look = look_at_first_cluster(buffer.data(), context.cluster_bytes,
                                           first, parent, limits);
  if (look == ClusterLook::kNotDirectory) return chain;
  chain.clusters.push_back(first);
  claim_entries(context, buffer.data(), 2, first, depth, claims, walks);
  const size_t most = kMaxDirectoryBytes / context.cluster_bytes;
  while (look != ClusterLook::kDirectoryEnd) {
    if (chain.clusters.size() >= most || walks.reads >= walks.most_reads) {
      chain.end = ChainEnd::kTooLong;
      return chain;
    }
    const uint64_t next = claims.step_over(uint64_t{chain.clusters.back()} + 1);
    if (next > limits.highest) {
      chain.end = ChainEnd::kVolumeEnd;
      return chain;
    }
    const auto c = static_cast<Cluster>(next);
    chain.stop = c;
    if (!cluster_is_free(context, c)) {
      chain.end = ChainEnd::kInUse;
      return chain;
    }
    ++walks.reads;
    read_cluster(context, buffer.data(), c);
    look = look_at_later_cluster(buffer.data(), context.cluster_bytes, limits);
    Cluster taken = c;
    if (look == ClusterLook::kNotDirectory) {
      taken = look_past_file(context, c, first, depth, claims, buffer, look,
                             chain, walks);
      if (taken == 0) return chain;
    }
    chain.clusters.push_back(taken);
    claim_entries(context, buffer.data(), 0, first, depth, claims, walks);
  }
  chain.end = ChainEnd::kNeverUsedSlot;
  chain.stop = 0;
  return chain;
}

// The chain; tree, when given, also gets the chain's clusters and every
// cluster its slots claim.
FolderChain walk_folder(const DriveContext& context, Cluster first,
                        Cluster parent, int depth, Claims* tree,
                        WalkBudget& walks) {
  Claims claims;
  FolderChain chain = walk_with(context, first, parent, depth, claims, walks);
  if (tree != nullptr) {
    tree->add(claims);
    for (Cluster c : chain.clusters) tree->add(c, uint64_t{c} + 1);
  }
  return chain;
}

}  // namespace

bool is_directory_slot(const uint8_t* slot, const SlotLimits& limits) {
  if (slot[0] == 0) return all_zero(slot, kDirEntryBytes);
  const uint8_t attribute = slot[kEntryAttribute];
  if (is_long_name(slot)) return is_long_name_slot_sane(slot);
  if ((attribute & 0xC0) != 0) return false;
  if (slot[0] != kDeletedMark && slot[0] != kEscapedDeletedMark &&
      (slot[0] == ' ' || !is_name_byte(slot[0]))) {
    return false;
  }
  for (uint32_t k = 1; k < 11; ++k) {
    if (!is_name_byte(slot[k])) return false;
  }
  if (!time_is_sane(load_le16(slot + kEntryTime)) ||
      !date_is_sane(load_le16(slot + kEntryDate))) {
    return false;
  }
  // On FAT12/16 nothing this program knows puts anything in the high word.
  if (!fat_entry_ops(limits.fat_type).cluster_high_word &&
      load_le16(slot + kEntryFirstClusterHigh) != 0) {
    return false;
  }
  const Cluster c = slot_cluster(slot, limits);
  if (c == 1 || c > limits.highest) return false;
  const uint32_t size = load_le32(slot + kEntrySize);
  if ((attribute & (kAttributeDirectory | kAttributeVolume)) != 0) {
    return size == 0;
  }
  if (c == 0) return size == 0;
  return uint64_t{size} <=
         uint64_t{limits.highest - 1} * limits.cluster_bytes;
}

ClusterLook look_at_later_cluster(const uint8_t* bytes, uint32_t size,
                                  const SlotLimits& limits) {
  if (size < kDirEntryBytes || bytes[0] == 0 || bytes[0] == '.') {
    return ClusterLook::kNotDirectory;
  }
  return look_at_slots(bytes, size, 0, limits);
}

ClusterLook look_at_first_cluster(const uint8_t* bytes, uint32_t size,
                                  Cluster self, Cluster parent,
                                  const SlotLimits& limits) {
  if (size < 2 * kDirEntryBytes) return ClusterLook::kNotDirectory;
  const uint8_t* dot = bytes;
  const uint8_t* dot_dot = bytes + kDirEntryBytes;
  if (!is_dot_slot(dot, ".          ") ||
      !is_dot_slot(dot_dot, "..         ") ||
      !is_directory_slot(dot, limits) || !is_directory_slot(dot_dot, limits)) {
    return ClusterLook::kNotDirectory;
  }
  const Cluster up = slot_cluster(dot_dot, limits);
  // ".." of a folder in the root holds 0, even on FAT32.
  const bool parent_ok =
      up == parent || (up == 0 && limits.root_cluster != 0 &&
                       parent == limits.root_cluster);
  if (slot_cluster(dot, limits) != self || !parent_ok) {
    return ClusterLook::kNotDirectory;
  }
  return look_at_slots(bytes, size, 2, limits);
}

ProposedChain proposed_chain(const FolderChain& chain) {
  ProposedChain proposal;
  proposal.clusters = chain.clusters;
  return proposal;
}

SlotLimits slot_limits(const DriveContext& context) {
  SlotLimits limits;
  limits.highest = highest_cluster_number(context);
  limits.cluster_bytes = context.cluster_bytes;
  limits.fat_type = fat_type(*context.params);
  limits.root_cluster =
      is_fat32(*context.params) ? context.params->root_cluster : 0;
  return limits;
}

FolderChain find_folder_chain(const DriveContext& context, Cluster first,
                              Cluster parent, uint32_t most_reads) {
  WalkBudget walks;
  walks.most_reads = most_reads;
  return walk_folder(context, first, parent, 0, nullptr, walks);
}

void load_folder_chain(DirectoryList& list, const DriveContext& context,
                       Cluster first, const std::vector<Cluster>& clusters) {
  free_directory(list);
  const size_t bytes = clusters.size() * context.cluster_bytes;
  list.entries = far_alloc_or_exit(static_cast<uint32_t>(bytes));
  list.first_cluster = first;
  list.fat_type = fat_type(*context.params);
  list.entry_count = static_cast<uint32_t>(bytes / kDirEntryBytes);
  for (size_t i = 0; i < clusters.size(); ++i) {
    read_cluster(context, list.entries.get() + i * context.cluster_bytes,
                 clusters[i]);
  }
  list.clusters = clusters;
}

void set_look_ahead_budget(uint64_t bytes) {
  look_ahead_left = bytes;
  look_ahead_told = false;
}

}  // namespace zelk
