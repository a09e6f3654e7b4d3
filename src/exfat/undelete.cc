/*
 * Works out which clusters a deleted file had and which bytes must change to make it live again.
 * The first step tests the set against the bitmap and the FAT and yields a state with a cluster
 * list. Planning then takes a cluster list, which the caller may also build itself, and collects
 * before and after bytes for the allocation, the entries and PercentInUse. The volume's bitmap in
 * memory stays as read, so a later plan does not see the clusters of an earlier one.
 */
#include "exfat/undelete.h"

#include <algorithm>
#include <map>

#include "exfat/cluster_chain.h"
#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

constexpr size_t kPercentInUse = 112;
constexpr size_t kChecksum = 2;
constexpr size_t kStreamFlags = 1;
constexpr uint8_t kNoFatChain = 2;

// Rounds up: with 32768-byte clusters a length of 32769 gives 65536 / 32768 = 2.
uint64_t clusters_for(const BootRegion& boot, uint64_t length) {
  return (length + boot.cluster_bytes() - 1) / boot.cluster_bytes();
}

}  // namespace

// Starts as Lost with all_free false, so each bare return below reports a chain that can't be
// used.
DeletedChain deleted_chain(ByteSource& source, const Volume& volume,
                           const EntrySet& set, bool with_clusters) {
  DeletedChain chain;
  const BootRegion& boot = volume.boot;
  if (set.data_length == 0 || set.first_cluster == 0) {
    chain.state = ChainState::Empty;
    chain.all_free = true;
    return chain;
  }
  const uint64_t wanted = clusters_for(boot, set.data_length);
  if (!boot.valid_cluster(set.first_cluster) || wanted > boot.cluster_count) {
    return chain;
  }
  if (set.no_fat_chain()) {
    // The range is tested first: a listing needs no list of a large
    // file's clusters, and one in use is never recovered.
    if (wanted > boot.cluster_count - (set.first_cluster - 2)) return chain;
    // The state stays Contiguous even when a cluster turns out to be in use; callers must look at
    // all_free as well. The cluster list is then left empty.
    chain.state = ChainState::Contiguous;
    chain.all_free = true;
    for (uint64_t i = 0; i < wanted && chain.all_free; ++i) {
      chain.all_free = !volume.bitmap.allocated(set.first_cluster + static_cast<uint32_t>(i));
    }
    if (chain.all_free && with_clusters) {
      chain.clusters.reserve(static_cast<size_t>(wanted));
      for (uint64_t i = 0; i < wanted; ++i) {
        chain.clusters.push_back(set.first_cluster + static_cast<uint32_t>(i));
      }
    }
    return chain;
  }
  std::vector<uint32_t> clusters;
  const Fault f = cluster_chain(source, boot, set.first_cluster, false,
                                set.data_length, boot.cluster_count, clusters);
  // A chain that can't be followed, or whose cluster count differs from what the length needs,
  // stays Lost.
  if (!f.ok() || clusters.size() != wanted) return chain;
  // One cluster needs no FAT entry: exfat-fuse zeroes it, Windows leaves
  // the end mark.
  if (wanted > 1) {
    // The chain must end where the length does.
    uint32_t next = 0;
    if (!read_fat_entry(source, boot, clusters.back(), next).ok() ||
        next != kEndOfChain) {
      return chain;
    }
  }
  // A FAT chain over clusters in use is another file's now.
  for (uint32_t c : clusters) {
    if (volume.bitmap.allocated(c)) return chain;
  }
  // Unlike the contiguous case, the list is filled here whatever with_clusters says, since the
  // walk has built it anyway.
  chain.state = ChainState::FatChain;
  chain.clusters = std::move(clusters);
  chain.all_free = true;
  return chain;
}

// Finds the directory cluster that holds the File entry, then steps 32 bytes at a time and jumps
// to the next directory cluster at each cluster end. With 4096-byte clusters, a set of three
// starting at base + 4032 has entries at base + 4032, base + 4064 and the next cluster's start. On
// false, offsets may hold a partial list.
bool entry_offsets(const BootRegion& boot, const std::vector<uint32_t>& dir,
                   const EntrySet& set, std::vector<uint64_t>& offsets) {
  offsets.clear();
  const uint64_t cluster_bytes = boot.cluster_bytes();
  size_t index = dir.size();
  for (size_t k = 0; k < dir.size(); ++k) {
    const uint64_t base = boot.cluster_offset(dir[k]);
    if (set.where >= base && set.where < base + cluster_bytes) {
      index = k;
      break;
    }
  }
  if (index == dir.size()) return false;
  uint64_t at = set.where;
  for (size_t e = 0; e < set.entry_count; ++e) {
    offsets.push_back(at);
    at += kEntryBytes;
    if (at == boot.cluster_offset(dir[index]) + cluster_bytes) {
      if (++index == dir.size()) {
        // Running out of directory clusters is an error only if entries remain; a set may end
        // exactly at the end of the last one.
        if (e + 1 < set.entry_count) return false;
        break;
      }
      at = boot.cluster_offset(dir[index]);
    }
  }
  return true;
}

Fault bitmap_clusters(ByteSource& source, const Volume& volume,
                      std::vector<uint32_t>& clusters) {
  const BootRegion& boot = volume.boot;
  // One bit per cluster, rounded up to bytes: 100 clusters need 107 / 8 = 13.
  const uint64_t needed = (uint64_t{boot.cluster_count} + 7) / 8;
  return cluster_chain(source, boot, volume.bitmap.first_cluster, false,
                       needed, boot.cluster_count, clusters);
}

// All checks and reads happen while the plan is being filled, so after a fault it may be partial;
// use it only when the result is ok.
Fault plan_undelete(ByteSource& source, const Volume& volume,
                    const std::vector<uint32_t>& directory_clusters,
                    const EntrySet& set, const std::vector<uint32_t>& clusters,
                    bool no_fat_chain, UndeletePlan& plan, uint64_t length) {
  plan = UndeletePlan{};
  const BootRegion& boot = volume.boot;
  // Sorted in a copy to bring duplicates together, as the order of the original is the file's data
  // order. A repeated cluster would link the FAT chain back into itself.
  std::vector<uint32_t> sorted = clusters;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fault(Error::ChainLoop, boot.fat_entry_offset(clusters.front()));
  }
  for (size_t k = 0; k < clusters.size(); ++k) {
    if (!boot.valid_cluster(clusters[k])) {
      return fault(Error::ClusterOutOfRange, boot.fat_entry_offset(clusters[k]));
    }
    if (no_fat_chain && k > 0 && clusters[k] != clusters[k - 1] + 1) {
      return fault(Error::ClusterOutOfRange, boot.cluster_offset(clusters[k]));
    }
  }

  // FAT entries: each cluster to the next, the last to the end mark.
  if (!no_fat_chain) {
    // For clusters 5, 9, 7 the entry of 5 gets 9, that of 9 gets 7 and that of 7 gets the end
    // mark.
    for (size_t k = 0; k < clusters.size(); ++k) {
      Change c;
      c.where = boot.fat_entry_offset(clusters[k]);
      c.before.resize(4);
      if (!source.read(c.where, c.before.data(), 4)) {
        return fault(Error::ReadFailed, c.where);
      }
      c.after.resize(4);
      store_le32(c.after.data(),
                 k + 1 < clusters.size() ? clusters[k + 1] : kEndOfChain);
      plan.allocation.push_back(std::move(c));
    }
  }

  // Bitmap bytes: each changed byte once, with all its new bits.
  std::vector<uint32_t> bitmap_chain;
  Fault f = bitmap_clusters(source, volume, bitmap_chain);
  if (!f.ok()) return f;
  std::map<uint64_t, uint8_t> bytes;  // bitmap byte index -> new value
  uint64_t newly_used = 0;
  for (uint32_t cluster : clusters) {
    const uint64_t bit = cluster - 2;
    const uint64_t index = bit / 8;
    if (index >= volume.bitmap.bits_.size()) {
      return fault(Error::BitmapTooShort, volume.bitmap.where);
    }
    // The first cluster in a byte seeds it from the bitmap and later ones add to it. Clusters 10
    // and 12 are bits 8 and 10, so byte 1 gains 01h and 04h in one change. The map's ascending
    // order also puts neighbouring bytes next to each other for merging.
    auto [it, fresh] = bytes.try_emplace(index, volume.bitmap.bits_[index]);
    const uint8_t mask = static_cast<uint8_t>(1U << (bit % 8));
    // Bits already set are not counted, or the percentage below would count those clusters twice.
    if ((it->second & mask) == 0) ++newly_used;
    it->second = static_cast<uint8_t>(it->second | mask);
  }
  const uint64_t cluster_bytes = boot.cluster_bytes();
  for (const auto& [index, value] : bytes) {
    if (value == volume.bitmap.bits_[index]) continue;
    // The bitmap's own clusters may be scattered: with 4096-byte clusters, byte 5000 lies 904
    // bytes into the second one.
    const uint64_t part = index / cluster_bytes;
    if (part >= bitmap_chain.size()) {
      return fault(Error::BitmapTooShort, volume.bitmap.where);
    }
    Change c;
    c.where = boot.cluster_offset(bitmap_chain[part]) + index % cluster_bytes;
    c.before = {volume.bitmap.bits_[index]};
    c.after = {value};
    // Neighbours in one sector merge into one change.
    if (!plan.allocation.empty() &&
        plan.allocation.back().where + plan.allocation.back().after.size() ==
            c.where &&
        plan.allocation.back().after.size() < boot.bytes_per_sector()) {
      plan.allocation.back().before.push_back(c.before[0]);
      plan.allocation.back().after.push_back(c.after[0]);
    } else {
      plan.allocation.push_back(std::move(c));
    }
  }

  // The set: in-use bits back, NoFatChain as the chain is, checksum anew.
  std::vector<uint64_t> offsets;
  // The set must have all its secondaries; one that was cut short can't be made live.
  if (!entry_offsets(boot, directory_clusters, set, offsets) ||
      offsets.size() != size_t{1} + set.secondary_count) {
    return fault(Error::SetCut, set.where);
  }
  std::vector<uint8_t> entries(offsets.size() * kEntryBytes);
  for (size_t e = 0; e < offsets.size(); ++e) {
    if (!source.read(offsets[e], entries.data() + e * kEntryBytes, kEntryBytes)) {
      return fault(Error::ReadFailed, offsets[e]);
    }
  }
  std::vector<uint8_t> live = entries;
  // Sets bit 7 of each type byte: 05h becomes 85h, 40h becomes C0h and 41h becomes C1h.
  for (size_t e = 0; e < offsets.size(); ++e) live[e * kEntryBytes] |= kInUse;
  // The lengths sit in the Stream Extension, the second entry, as 64-bit values stored in two
  // halves. With a valid length of 10000 and a new length of 8192, both become 8192.
  if (length != kSetLength && length != set.data_length) {
    uint8_t* stream = live.data() + kEntryBytes;
    store_le32(stream + 8, static_cast<uint32_t>(std::min(set.valid_data_length, length)));
    store_le32(stream + 12, static_cast<uint32_t>(std::min(set.valid_data_length, length) >> 32));
    store_le32(stream + 24, static_cast<uint32_t>(length));
    store_le32(stream + 28, static_cast<uint32_t>(length >> 32));
  }
  uint8_t& flags = live[kEntryBytes + kStreamFlags];
  flags = static_cast<uint8_t>(no_fat_chain ? (flags | kNoFatChain)
                                            : (flags & ~kNoFatChain));
  // Must follow every other edit of the entries, since it covers them. The in-use bits are already
  // set, hence the false.
  store_le16(live.data() + kChecksum,
             entry_set_checksum(live.data(), offsets.size(), false));
  for (size_t e = 0; e < offsets.size(); ++e) {
    Change c;
    c.where = offsets[e];
    c.before.assign(entries.begin() + e * kEntryBytes,
                    entries.begin() + (e + 1) * kEntryBytes);
    c.after.assign(live.begin() + e * kEntryBytes,
                   live.begin() + (e + 1) * kEntryBytes);
    // Entries that touch on disk form one change; a set that crosses into a distant directory
    // cluster gives two.
    if (!plan.entries.empty() &&
        plan.entries.back().where + plan.entries.back().after.size() == c.where) {
      plan.entries.back().before.insert(plan.entries.back().before.end(),
                                        c.before.begin(), c.before.end());
      plan.entries.back().after.insert(plan.entries.back().after.end(),
                                       c.after.begin(), c.after.end());
    } else {
      plan.entries.push_back(std::move(c));
    }
  }

  // PercentInUse of the main boot sector, which its checksum leaves out.
  if (boot.percent_in_use != 0xFF && !boot.from_backup) {
    // The bitmap still shows the state before recovery, so the new clusters are added. With 1000
    // clusters, 400 free and 5 new, 605 * 100 / 1000 rounds down to 60.
    const uint64_t used = boot.cluster_count -
                          volume.bitmap.free_count(boot.cluster_count) +
                          newly_used;
    const uint8_t percent =
        static_cast<uint8_t>(std::min<uint64_t>(100, used * 100 / boot.cluster_count));
    uint8_t stored = 0;
    if (!source.read(kPercentInUse, &stored, 1)) {
      return fault(Error::ReadFailed, kPercentInUse);
    }
    if (percent != stored) {
      plan.percent.push_back(Change{kPercentInUse, {stored}, {percent}});
    }
  }
  return {};
}

}  // namespace zelk::exfat
