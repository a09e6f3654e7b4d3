// The sectors that a recovery in place writes, so that --revert puts back
// nothing else: every FAT copy, FSInfo, the fixed root and the clusters of
// the folders reachable from the root. A forged undo file could otherwise
// rewrite a boot sector or a file's data. On exFAT the same holds for its
// FAT, allocation bitmap and folders, plus the main boot sector, whose
// PercentInUse a recovery updates.

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "exfat/byte_source.h"
#include "exfat/directory_listing.h"
#include "exfat/volume.h"
#include "volume/undo_file.h"
#include "volume/volume_probe.h"
#include "os/byte_order.h"

namespace zelk {

namespace {

constexpr uint8_t kDirectoryBit = 0x10;
constexpr uint8_t kLabelBit = 0x08;
constexpr uint8_t kSlotAttribute = 0x0F;

using Range = std::pair<uint64_t, uint64_t>;  // bytes [first, second)

class VolumeScope {
 public:
  VolumeScope(VolumeStore& store, const ProbedVolume& volume)
      : store_(store), base_(volume.offset), p_(volume.layout.params) {}

  void add_ranges(std::vector<Range>& ranges) {
    const uint64_t bps = p_.bytes_per_sector;
    const uint64_t fats = uint64_t{p_.fat_count} * p_.sectors_per_fat;
    ranges.emplace_back(base_ + p_.reserved_sectors * bps,
                        base_ + (p_.reserved_sectors + fats) * bps);
    if (p_.fat_bits == 32 && p_.fsinfo_sector != 0) {
      ranges.emplace_back(base_ + p_.fsinfo_sector * bps,
                          base_ + (p_.fsinfo_sector + 1ULL) * bps);
    }
    if (p_.fat_bits != 32) {
      ranges.emplace_back(base_ + uint64_t{p_.first_root_sector} * bps,
                          base_ + uint64_t{p_.first_data_sector} * bps);
      walk_entries_of_root(ranges);
    } else {
      pending_.push_back(p_.root_cluster);
    }
    // Every cluster is visited once at most, so the walk ends on any FAT.
    while (!pending_.empty()) {
      const uint32_t first = pending_.back();
      pending_.pop_back();
      walk_chain(first, ranges);
    }
  }

 private:
  uint64_t cluster_bytes() const {
    return uint64_t{p_.bytes_per_sector} * (p_.cluster_mask + 1u);
  }
  uint64_t cluster_offset(uint32_t c) const {
    return base_ + uint64_t{p_.first_data_sector} * p_.bytes_per_sector +
           uint64_t{c - 2} * cluster_bytes();
  }
  bool valid(uint32_t c) const {
    return c >= 2 && c <= p_.highest_cluster_number;
  }

  uint32_t next(uint32_t c) {
    const uint64_t fat = base_ + uint64_t{p_.reserved_sectors +
                                          p_.active_fat * p_.sectors_per_fat} *
                                     p_.bytes_per_sector;
    uint8_t b[4] = {};
    if (p_.fat_bits == 12) {
      if (store_.read_at(fat + c + c / 2, b, 2) != 0) return 0;
      const uint32_t v = load_le16(b);
      return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    if (p_.fat_bits == 16) {
      return store_.read_at(fat + c * 2ULL, b, 2) != 0 ? 0 : load_le16(b);
    }
    return store_.read_at(fat + c * 4ULL, b, 4) != 0
               ? 0
               : load_le32(b) & 0x0FFFFFFF;
  }

  // The folders named by the entries: their clusters are walked later.
  void take_entries(const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      const uint8_t* e = bytes.data() + at;
      if (e[0] == 0x00) return;
      if (e[0] == 0xE5 || e[0] == '.' || e[11] == kSlotAttribute ||
          (e[11] & kLabelBit) != 0 || (e[11] & kDirectoryBit) == 0) {
        continue;
      }
      uint32_t first = load_le16(e + 26);
      if (p_.fat_bits == 32) first |= uint32_t{load_le16(e + 20)} << 16;
      if (valid(first) && !visited_.count(first)) pending_.push_back(first);
    }
  }

  void walk_entries_of_root(std::vector<Range>&) {
    const uint64_t bps = p_.bytes_per_sector;
    std::vector<uint8_t> root(
        static_cast<size_t>((p_.first_data_sector - p_.first_root_sector) *
                            bps));
    if (store_.read_at(base_ + p_.first_root_sector * bps, root.data(),
                       root.size()) == 0) {
      take_entries(root);
    }
  }

  void walk_chain(uint32_t c, std::vector<Range>& ranges) {
    std::vector<uint8_t> bytes(static_cast<size_t>(cluster_bytes()));
    while (valid(c) && visited_.insert(c).second) {
      ranges.emplace_back(cluster_offset(c), cluster_offset(c) + bytes.size());
      if (cluster_offset(c) + bytes.size() <= store_.size() &&
          store_.read_at(cluster_offset(c), bytes.data(), bytes.size()) == 0) {
        take_entries(bytes);
      }
      c = next(c);
    }
  }

  VolumeStore& store_;
  uint64_t base_;
  DriveParameters p_;
  std::unordered_set<uint32_t> visited_;
  std::vector<uint32_t> pending_;
};

// Folders listed at most, against a crafted tree of folders naming each
// other.
constexpr size_t kMostExfatFolders = 1 << 16;

void add_exfat_ranges(VolumeStore& store, const ProbedVolume& probed,
                      std::vector<Range>& ranges) {
  const uint64_t base = probed.offset;
  if (base >= store.size()) return;
  exfat::StoreSource source(store, base, store.size() - base);
  exfat::Volume volume;
  if (!exfat::open_volume(source, volume).ok()) return;
  const exfat::BootRegion& boot = volume.boot;
  const uint64_t bps = boot.bytes_per_sector();
  ranges.emplace_back(base, base + bps);
  ranges.emplace_back(
      base + uint64_t{boot.fat_offset} * bps,
      base + (boot.fat_offset + uint64_t{boot.fat_length} * boot.number_of_fats) * bps);
  // Whole sectors: a bitmap ends within its last one.
  ranges.emplace_back(
      base + volume.bitmap.where,
      base + volume.bitmap.where + (volume.bitmap.data_length + bps - 1) / bps * bps);
  std::vector<exfat::DirectoryPlace> pending;
  std::unordered_set<uint32_t> seen;
  auto take = [&](const exfat::DirectoryListing& listing) {
    for (const uint32_t c : listing.clusters) {
      ranges.emplace_back(base + boot.cluster_offset(c),
                          base + boot.cluster_offset(c) + boot.cluster_bytes());
    }
    // Deleted folders too: a file recovered inside one writes its sets.
    // The deleting driver may have zeroed a folder's FAT chain, so its
    // clusters count as contiguous from the first, as the recovery takes
    // them.
    for (const exfat::EntrySet& set : listing.sets) {
      if (!set.is_directory() || !boot.valid_cluster(set.first_cluster)) {
        continue;
      }
      pending.push_back(exfat::place_of(set));
      if (set.deleted) {
        const uint64_t count = std::min<uint64_t>(
            (set.data_length + boot.cluster_bytes() - 1) / boot.cluster_bytes(),
            boot.cluster_count);
        const uint64_t first = base + boot.cluster_offset(set.first_cluster);
        ranges.emplace_back(first, first + count * boot.cluster_bytes());
      }
    }
  };
  take(volume.root);
  while (!pending.empty() && seen.size() < kMostExfatFolders) {
    const exfat::DirectoryPlace place = pending.back();
    pending.pop_back();
    if (!seen.insert(place.first_cluster).second) continue;
    take(exfat::list_directory(source, boot, place, &volume.upcase));
  }
}

}  // namespace

std::vector<uint64_t> blocks_outside_metadata(
    VolumeStore& store, const std::vector<uint64_t>& blocks) {
  std::vector<Range> ranges;
  if (!blocks.empty()) {
    ProbeResult probe = probe_volumes(store);
    for (const ProbedVolume& volume : probe.volumes) {
      if (volume.layout.params.exfat) {
        add_exfat_ranges(store, volume, ranges);
      } else {
        VolumeScope(store, volume).add_ranges(ranges);
      }
    }
  }
  std::vector<uint64_t> outside;
  for (const uint64_t block : blocks) {
    const uint64_t start = block * kUndoBlockBytes;
    const bool inside = std::any_of(
        ranges.begin(), ranges.end(), [&](const Range& r) {
          return r.first <= start && start + kUndoBlockBytes <= r.second;
        });
    if (!inside) outside.push_back(block);
  }
  return outside;
}

}  // namespace zelk
