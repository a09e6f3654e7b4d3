// Parents are found by walking up with a mark per folder, never by
// recursion: a hostile volume may chain a million folders, or loop.

#include "lost/exfat_lost.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "exfat/cluster_chain.h"
#include "exfat/directory_listing.h"

namespace zelk {

namespace {

using exfat::kEntryBytes;

// Benign primaries of a root (bitmap, up-case table, label, GUID), live
// or deleted, stand alone.
bool benign_primary(uint8_t type) {
  const uint8_t kind = type & 0x7F;
  return kind == 0x01 || kind == 0x02 || kind == 0x03 || kind == 0x20;
}

bool sane_time(const exfat::Timestamp& t, bool with_ten_ms) {
  const int second2 = static_cast<int>(t.raw & 0x1F);
  return t.month() >= 1 && t.month() <= 12 && t.day() >= 1 &&
         t.hour() <= 23 && t.minute() <= 59 && second2 <= 29 &&
         (!with_ten_ms || t.ten_ms <= 199);
}

}  // namespace

bool sane_entry_set(const exfat::EntrySet& set, const exfat::BootRegion& boot) {
  if (!set.fault.ok() || !set.checksum_ok || !set.name_hash_ok) return false;
  if ((set.attributes & ~uint16_t{0x37}) != 0) return false;
  if (!sane_time(set.created, true) || !sane_time(set.modified, true) ||
      !sane_time(set.accessed, false)) {
    return false;
  }
  const uint64_t heap = uint64_t{boot.cluster_count} * boot.cluster_bytes();
  if (set.data_length > heap) return false;
  if (set.first_cluster == 0) return set.data_length == 0;
  if (!boot.valid_cluster(set.first_cluster)) return false;
  if (set.no_fat_chain()) {
    const uint64_t clusters =
        (set.data_length + boot.cluster_bytes() - 1) / boot.cluster_bytes();
    if (uint64_t{set.first_cluster} - 2 + clusters > boot.cluster_count) {
      return false;
    }
  }
  if (set.is_directory()) {
    return set.data_length != 0 && set.data_length % boot.cluster_bytes() == 0;
  }
  return true;
}

namespace {

bool secondary(uint8_t type) {
  const uint8_t kind = type & 0x7F;
  return kind == 0x40 || kind == 0x41 || kind == 0x60 || kind == 0x61;
}

// The entries from `at` on: whole sane sets, benign primaries, then the
// end mark or a set that runs on into the next cluster.
ClusterLook look_from(const uint8_t* bytes, size_t count, size_t at,
                      const exfat::BootRegion& boot,
                      const exfat::UpcaseTable& upcase) {
  const size_t start = at;
  bool any_set = false;
  while (at < count) {
    const uint8_t* entry = bytes + at * kEntryBytes;
    const uint8_t type = entry[0];
    if (type == 0) return any_set ? ClusterLook::kDirectoryEnd : ClusterLook::kNotDirectory;
    if ((type & 0x7F) == (exfat::kFileEntry & 0x7F)) {
      const size_t total = size_t{1} + entry[1];
      if (at + total > count) {
        // A set that runs on into the next cluster: what the cluster
        // holds of it must be its own entries. One set at least is whole.
        if (!any_set || entry[1] < 2) return ClusterLook::kNotDirectory;
        exfat::EntrySet set;
        if (exfat::parse_entry_set(entry, count - at, 0, &upcase, set) !=
            count - at) {
          return ClusterLook::kNotDirectory;
        }
        return ClusterLook::kDirectory;
      }
      exfat::EntrySet set;
      exfat::parse_entry_set(entry, total, 0, &upcase, set);
      if (!sane_entry_set(set, boot)) return ClusterLook::kNotDirectory;
      any_set = true;
      at += total;
      continue;
    }
    // A root's own entries stand alone; a deleted one does not open a
    // folder. Stray secondaries mean no folder here.
    if (!benign_primary(type) || (at == start && (type & exfat::kInUse) == 0)) {
      return ClusterLook::kNotDirectory;
    }
    ++at;
  }
  return any_set ? ClusterLook::kDirectory : ClusterLook::kNotDirectory;
}

}  // namespace

ClusterLook look_at_exfat_folder(const uint8_t* bytes, uint32_t size,
                                 const exfat::BootRegion& boot,
                                 const exfat::UpcaseTable& upcase) {
  return look_from(bytes, size / kEntryBytes, 0, boot, upcase);
}

ClusterLook look_at_exfat_later(const uint8_t* bytes, uint32_t size,
                                const exfat::BootRegion& boot,
                                const exfat::UpcaseTable& upcase) {
  const size_t count = size / kEntryBytes;
  // At most a set's secondaries (the File entry and 18 name entries of the
  // longest name less one) come before the first set of the cluster.
  size_t at = 0;
  while (at < count && at < 255 && secondary(bytes[at * kEntryBytes])) ++at;
  if (at == 0) return look_from(bytes, count, 0, boot, upcase);
  return look_from(bytes, count, at, boot, upcase);
}

namespace {

struct Naming {
  int folder = kNoExfatFolder;
  int set = -1;
  bool deleted = false;
};

class TreeBuilder {
 public:
  TreeBuilder(exfat::ByteSource& source, const exfat::Volume& volume,
              const ExfatLostLimits& limits)
      : source_(source), volume_(volume), limits_(limits),
        cluster_bytes_(static_cast<uint32_t>(volume.boot.cluster_bytes())),
        most_clusters_(static_cast<uint32_t>(std::max<uint64_t>(
            1, std::min<uint64_t>(limits.most_folder_clusters,
                                  limits.most_folder_bytes / cluster_bytes_)))) {}

  ExfatLostTree build(const LostScan& scan);

 private:
  void list(ExfatLostFolder& folder);
  void gather_names();
  // The nearest clusters after the folder's last that look like a
  // folder's, up to `count` in all or, with count 0, to the end mark.
  void chain_from_pool(ExfatLostFolder& folder, uint64_t count, bool firsts_too);
  std::unordered_set<uint32_t> live_named();

  exfat::ByteSource& source_;
  const exfat::Volume& volume_;
  const ExfatLostLimits& limits_;
  uint32_t cluster_bytes_;
  uint32_t most_clusters_;
  uint64_t reads_ = 0;
  uint64_t sets_ = 0;
  std::vector<ExfatLostFolder> folders_;
  std::unordered_map<uint32_t, int> by_first_;
  std::unordered_map<uint32_t, std::vector<Naming>> named_;
  // Clusters that look like a folder's later one and no folder took yet,
  // with whether each holds the end mark; and the found first clusters
  // among them.
  std::map<uint32_t, bool> pool_;
  std::unordered_set<uint32_t> pool_firsts_;
  std::vector<bool> dropped_;
};

void TreeBuilder::list(ExfatLostFolder& folder) {
  sets_ -= folder.sets.size();
  folder.sets.clear();
  const size_t n = std::min<size_t>(folder.clusters.size(), most_clusters_);
  if (reads_ + n > limits_.most_read_clusters) return;
  reads_ += n;
  std::vector<uint8_t> bytes(n * cluster_bytes_);
  size_t read = 0;
  for (; read < n; ++read) {
    if (!volume_.boot.valid_cluster(folder.clusters[read]) ||
        !source_.read(volume_.boot.cluster_offset(folder.clusters[read]),
                      bytes.data() + read * cluster_bytes_, cluster_bytes_)) {
      break;
    }
  }
  const size_t count = read * cluster_bytes_ / kEntryBytes;
  const size_t per_cluster = cluster_bytes_ / kEntryBytes;
  for (size_t at = 0; at < count;) {
    const uint8_t* entry = bytes.data() + at * kEntryBytes;
    if (entry[0] == 0) break;
    if ((entry[0] & 0x7F) != (exfat::kFileEntry & 0x7F)) {
      ++at;
      continue;
    }
    const uint64_t where =
        volume_.boot.cluster_offset(folder.clusters[at / per_cluster]) +
        (at % per_cluster) * kEntryBytes;
    exfat::EntrySet set;
    at += exfat::parse_entry_set(entry, count - at, where, &volume_.upcase, set);
    if (sane_entry_set(set, volume_.boot) && sets_ < limits_.most_sets) {
      folder.sets.push_back(std::move(set));
      ++sets_;
    }
  }
}

void TreeBuilder::gather_names() {
  named_.clear();
  for (int f = 0; f < static_cast<int>(folders_.size()); ++f) {
    if (dropped_[f]) continue;
    const std::vector<exfat::EntrySet>& sets = folders_[f].sets;
    for (int s = 0; s < static_cast<int>(sets.size()); ++s) {
      const exfat::EntrySet& set = sets[s];
      const auto child = by_first_.find(set.first_cluster);
      if (!set.is_directory() || set.first_cluster == folders_[f].first ||
          child == by_first_.end() || dropped_[child->second]) {
        continue;
      }
      named_[set.first_cluster].push_back({f, s, set.deleted});
    }
  }
  // The parent: a live set naming it first, else a deleted one.
  for (auto& [first, namings] : named_) {
    std::stable_sort(namings.begin(), namings.end(),
                     [](const Naming& a, const Naming& b) {
                       return !a.deleted && b.deleted;
                     });
  }
}

void TreeBuilder::chain_from_pool(ExfatLostFolder& folder, uint64_t count,
                                  bool firsts_too) {
  bool ended = false;
  while ((count == 0 ? !ended : folder.clusters.size() < count) &&
         folder.clusters.size() < most_clusters_) {
    // Only the last cluster holds the end mark; a folder some set names
    // is no other folder's later cluster.
    const bool last_wanted = count != 0 && folder.clusters.size() + 1 == count;
    auto fits = [&](const std::pair<const uint32_t, bool>& candidate) {
      const bool first = pool_firsts_.count(candidate.first) != 0;
      if (first && (!firsts_too || named_.count(candidate.first) != 0)) return false;
      return !candidate.second || count == 0 || last_wanted;
    };
    auto next = pool_.upper_bound(folder.clusters.back());
    for (int skipped = 0; next != pool_.end() && !fits(*next) && skipped < 64;
         ++skipped) {
      ++next;
    }
    if (next == pool_.end() || !fits(*next)) break;
    folder.clusters.push_back(next->first);
    ended = next->second;
    const auto first = by_first_.find(next->first);
    if (first != by_first_.end()) dropped_[first->second] = true;
    pool_.erase(next);
  }
  folder.guessed = true;
}

// The first clusters of every folder a set of the live tree names, live
// or deleted: those folders are not lost.
std::unordered_set<uint32_t> TreeBuilder::live_named() {
  std::unordered_set<uint32_t> named;
  std::unordered_set<uint32_t> walked;
  std::vector<exfat::DirectoryPlace> todo;
  auto note = [&](const exfat::DirectoryListing& listing) {
    for (const exfat::EntrySet& set : listing.sets) {
      if (!set.fault.ok() || !set.is_directory()) continue;
      named.insert(set.first_cluster);
      if (!set.deleted) todo.push_back(exfat::place_of(set));
    }
  };
  note(volume_.root);
  // Folders of a hostile volume may share clusters: twice the volume's
  // clusters are read at most.
  uint64_t read = 0;
  const uint64_t most_read = uint64_t{2} * volume_.boot.cluster_count + 65536;
  while (!todo.empty() && walked.size() < limits_.most_live_folders &&
         read < most_read) {
    const exfat::DirectoryPlace place = todo.back();
    todo.pop_back();
    if (!walked.insert(place.first_cluster).second) continue;
    exfat::DirectoryListing listing =
        exfat::list_directory(source_, volume_.boot, place, &volume_.upcase);
    read += listing.clusters.size();
    note(listing);
  }
  return named;
}

ExfatLostTree TreeBuilder::build(const LostScan& scan) {
  ExfatLostTree tree;
  for (const LaterCluster& later : scan.later) pool_.emplace(later.cluster, later.last);
  for (const FoundFolder& found : scan.folders) {
    ExfatLostFolder folder;
    folder.first = found.first;
    folder.in_use = volume_.bitmap.allocated(found.first);
    uint32_t next = 0;
    // A folder in use keeps its FAT chain where it has one.
    if (folder.in_use &&
        exfat::read_fat_entry(source_, volume_.boot, found.first, next).ok() &&
        next != 0) {
      exfat::cluster_chain(source_, volume_.boot, found.first, false, 0,
                           most_clusters_, folder.clusters);
    }
    if (folder.clusters.empty()) folder.clusters.push_back(found.first);
    by_first_.emplace(found.first, static_cast<int>(folders_.size()));
    if (!folder.in_use) {
      pool_.emplace(found.first, !found.full);
      pool_firsts_.insert(found.first);
    }
    list(folder);
    folders_.push_back(std::move(folder));
  }
  dropped_.assign(folders_.size(), false);
  gather_names();
  for (const ExfatLostFolder& folder : folders_) {
    for (uint32_t c : folder.clusters) pool_.erase(c);
  }

  // A folder its parent sizes: contiguous and exact with NoFatChain, else
  // through the clusters that look like a folder's (its FAT chain is gone
  // after a format). Found first clusters it takes were its later ones.
  std::vector<int> order;
  for (int f = 0; f < static_cast<int>(folders_.size()); ++f) {
    if (!folders_[f].in_use && named_.count(folders_[f].first) != 0) order.push_back(f);
  }
  for (int f : order) {
    if (dropped_[f]) continue;
    ExfatLostFolder& folder = folders_[f];
    const Naming& n = named_[folder.first].front();
    const exfat::EntrySet& set = folders_[n.folder].sets[n.set];
    const uint64_t count =
        std::min<uint64_t>(set.data_length / cluster_bytes_, most_clusters_);
    if (set.no_fat_chain()) {
      for (uint64_t k = 1; k < count; ++k) {
        const uint32_t c = folder.first + static_cast<uint32_t>(k);
        folder.clusters.push_back(c);
        pool_.erase(c);
        const auto inside = by_first_.find(c);
        if (inside != by_first_.end()) dropped_[inside->second] = true;
      }
      folder.exact = true;
    } else if (count > 1) {
      chain_from_pool(folder, count, true);
    }
  }
  // One nobody names that runs on past its first cluster: through the
  // later-looking clusters that open no folder, to the end mark.
  for (int f = 0; f < static_cast<int>(folders_.size()); ++f) {
    ExfatLostFolder& folder = folders_[f];
    const bool open = scan.folders[f].full;
    if (dropped_[f] || folder.in_use || named_.count(folder.first) != 0 || !open) {
      continue;
    }
    chain_from_pool(folder, 0, false);
  }
  for (int f = 0; f < static_cast<int>(folders_.size()); ++f) {
    if (!dropped_[f] && folders_[f].clusters.size() > 1) list(folders_[f]);
  }
  gather_names();

  // The folders kept, in disk order, with their namings.
  std::vector<int> index(folders_.size(), kNoExfatFolder);
  std::vector<ExfatLostFolder>& folders = tree.folders;
  for (size_t f = 0; f < folders_.size(); ++f) {
    if (dropped_[f]) {
      ++tree.merged;
      continue;
    }
    index[f] = static_cast<int>(folders.size());
    folders.push_back(std::move(folders_[f]));
  }
  for (const auto& [first, namings] : named_) {
    const int child = index[by_first_[first]];
    if (child == kNoExfatFolder) continue;
    for (const Naming& n : namings) {
      if (index[n.folder] == kNoExfatFolder || index[n.folder] == child) continue;
      folders[child].parent = index[n.folder];
      folders[child].naming = n.set;
      break;
    }
  }
  const int count = static_cast<int>(folders.size());

  // The live tree's folders are not lost; a folder below one of them is
  // (its parent is not shown), at the top.
  const std::unordered_set<uint32_t> live = live_named();
  std::vector<bool> reachable(folders.size(), false);
  for (int f = 0; f < count; ++f) {
    reachable[f] = live.count(folders[f].first) != 0 ||
                   folders[f].first == volume_.boot.root_cluster;
    if (reachable[f]) ++tree.reachable;
  }

  link_lost_folders(
      folders, [&](int f) { return reachable[f]; }, &ExfatLostFolder::naming, -1,
      tree.top);
  return tree;
}

}  // namespace

ExfatLostTree build_exfat_lost_tree(exfat::ByteSource& source,
                                    const exfat::Volume& volume,
                                    const LostScan& scan,
                                    const ExfatLostLimits& limits) {
  TreeBuilder builder(source, volume, limits);
  return builder.build(scan);
}

}  // namespace zelk
