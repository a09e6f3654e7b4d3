/*
 * Finds the FAT and exFAT volumes in a store and turns a FAT boot sector into checked drive
 * parameters. Sector 0 is tried in turn as a FAT boot sector, an exFAT one, a protective MBR
 * leading to a GPT, and a plain partition table, and the first match decides how the store is
 * read. With a partition table, the boot sector of each FAT-typed entry goes through the same
 * check as sector 0. A refused partition adds its reason to the result and the loop goes on, so a
 * result can hold volumes and reasons together.
 */
#include "volume/volume_probe.h"

#include <cstring>

#include "exfat/boot_region.h"
#include "volume/exfat_volumes.h"
#include "volume/gpt.h"
#include "volume/gpt_volumes.h"
#include "os/byte_order.h"
#include "volume/fat_entry_ops.h"

namespace zelk {
namespace {

// BIOS parameter block offsets.
constexpr size_t kBytesPerSector = 0x0B;
constexpr size_t kSectorsPerCluster = 0x0D;
constexpr size_t kReservedSectors = 0x0E;
constexpr size_t kFatCount = 0x10;
constexpr size_t kRootEntries = 0x11;
constexpr size_t kTotalSectors16 = 0x13;
constexpr size_t kSectorsPerFat16 = 0x16;
constexpr size_t kTotalSectors32 = 0x20;
constexpr size_t kSectorsPerFat32 = 0x24;
constexpr size_t kExtendedFlags = 0x28;
constexpr size_t kRootCluster = 0x2C;
constexpr size_t kFsInfoSector = 0x30;
constexpr size_t kBackupBootSector = 0x32;

// Four entries of 16 bytes fill the space from here up to the signature: 1BEh + 40h = 1FEh.
constexpr size_t kPartitionTable = 0x1BE;
constexpr size_t kSignature = 0x1FE;

// Above this many clusters a FAT16 entry would reach the end-of-chain
// values; FAT32 starts there.
constexpr uint32_t kMostClusters = 65524;
// A FAT32 entry has 28 bits, and the values from 0FFFFFF7h on are marks.
constexpr uint32_t kMostFat32Clusters = 0x0FFFFFF5;
// 64 KB: 128 sectors of 512 bytes, or 16 of 4 KB.
constexpr uint32_t kLargestCluster = 65536;

bool valid_sector_size(uint32_t bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

// A power of two has a single bit set, so clearing the lowest one leaves nothing: 8 & 7 is 0, but
// 6 & 5 is 4. Zero would pass that test too and is ruled out first.
bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::string number(uint64_t n) { return std::to_string(n); }

void append_reason(std::string& reasons, const std::string& reason) {
  if (!reasons.empty()) reasons += "; ";
  reasons += reason;
}

}  // namespace

// The checks run in an order that lets later arithmetic rely on earlier ones: no division by zero,
// no subtraction below zero. The caller may use layout only when this returns true. On success
// reason is left alone, and a remark about the volume goes into layout.note instead.
bool check_boot_sector(const uint8_t* sector, VolumeLayout& layout,
                       std::string& reason) {
  const uint32_t bytes_per_sector = load_le16(sector + kBytesPerSector);
  const uint32_t sectors_per_cluster = sector[kSectorsPerCluster];
  const uint32_t reserved = load_le16(sector + kReservedSectors);
  const uint32_t fat_count = sector[kFatCount];
  const uint32_t root_entries = load_le16(sector + kRootEntries);
  const uint32_t sectors_per_fat16 = load_le16(sector + kSectorsPerFat16);
  // A FAT32 parameter block has no 16-bit FAT size and no fixed root.
  const bool fat32_layout = sectors_per_fat16 == 0 && root_entries == 0;
  const uint32_t sectors_per_fat =
      fat32_layout ? load_le32(sector + kSectorsPerFat32) : sectors_per_fat16;
  uint32_t total = load_le16(sector + kTotalSectors16);
  if (total == 0) total = load_le32(sector + kTotalSectors32);

  if (!valid_sector_size(bytes_per_sector)) {
    reason = "boot sector: bytes per sector is " + number(bytes_per_sector) +
             ", not 512, 1024, 2048 or 4096";
    return false;
  }
  if (!power_of_two(sectors_per_cluster)) {
    reason = "boot sector: sectors per cluster is " +
             number(sectors_per_cluster) + ", not a power of two";
    return false;
  }
  // Cannot overflow: the count is a power of two held in one byte, so at most 128 * 4096 = 524288.
  const uint32_t cluster_bytes = sectors_per_cluster * bytes_per_sector;
  if (cluster_bytes > kLargestCluster) {
    reason = "boot sector: clusters of " + number(cluster_bytes) +
             " bytes are too large";
    return false;
  }
  if (reserved == 0) {
    reason = "boot sector: no reserved sector";
    return false;
  }
  if (fat_count == 0) {
    reason = "boot sector: no FAT";
    return false;
  }
  if (sectors_per_fat == 0) {
    reason = "boot sector: sectors per FAT is 0";
    return false;
  }
  if (total == 0) {
    reason = "boot sector: total sectors is 0";
    return false;
  }
  // Reserved sectors, FAT copies, fixed root and data follow each other. A floppy with 1 reserved
  // sector, 2 FATs of 9 sectors and 224 root entries has its root at 1 + 2 * 9 = 19, 14 root
  // sectors and its data at 33. The sum is 64-bit because a damaged FAT size times the number of
  // copies can exceed 32 bits.
  const uint64_t first_root = reserved + uint64_t{fat_count} * sectors_per_fat;
  const uint32_t root_sectors =
      (root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
  const uint64_t first_data = first_root + root_sectors;
  // Keeps the subtraction below from wrapping, and proves that both sector numbers fit the 32-bit
  // fields they are stored in later.
  if (first_data >= total) {
    reason = "boot sector: first data sector " + number(first_data) +
             " is not below the total of " + number(total) + " sectors";
    return false;
  }
  // Sectors at the end that do not fill a cluster are dropped. With 2880 sectors, data from 33 and
  // one sector per cluster, this gives 2847 clusters, numbered 2 to 2848.
  const uint32_t clusters =
      static_cast<uint32_t>((total - first_data) / sectors_per_cluster);
  if (clusters == 0) {
    reason = "boot sector: no whole data cluster";
    return false;
  }
  // The type follows the cluster count, as Windows and fsck.fat count
  // it: below 4085 FAT12, below 65525 FAT16, else FAT32. A FAT32 layout of
  // fewer clusters (mkfs.fat makes them on small sticks) is still FAT32 to
  // Linux and fsck.fat, whose reading ZELK follows.
  if (!fat32_layout && clusters > kMostClusters) {
    reason = "boot sector: " + number(clusters) + " clusters, more than " +
             number(kMostClusters);
    return false;
  }
  if (clusters > kMostFat32Clusters) {
    reason = "boot sector: " + number(clusters) + " clusters, more than " +
             number(kMostFat32Clusters);
    return false;
  }
  const FatEntryOps& ops =
      fat_entry_ops(fat_type_for(fat32_layout, clusters + 1));
  const uint8_t bits = ops.bits;
  // Entries 0 and 1 and one per cluster.
  const uint64_t fat_bytes_needed =
      ops.offset(static_cast<Cluster>(clusters + 1)) + ops.read_bytes;
  // The last entry must end inside one FAT copy, or following a chain would read past it. On
  // FAT32, 100000 clusters put the last entry, 100001, at byte 400004; it ends at 400008, so 782
  // sectors of 512 bytes are needed and 781 are refused.
  if (static_cast<uint64_t>(sectors_per_fat) * bytes_per_sector <
      fat_bytes_needed) {
    reason = "boot sector: " + number(sectors_per_fat) +
             " sectors per FAT cannot hold " + number(clusters) + " clusters";
    return false;
  }

  // Starting from defaults leaves the FAT32-only fields at their "none" values on FAT12 and FAT16.
  layout = VolumeLayout{};
  DriveParameters& p = layout.params;
  if (bits == 32) {
    const uint32_t root_cluster = load_le32(sector + kRootCluster);
    if (root_cluster < 2 || root_cluster > clusters + 1) {
      reason = "boot sector: root directory cluster " + number(root_cluster) +
               " lies outside the disk";
      return false;
    }
    uint32_t fsinfo = load_le16(sector + kFsInfoSector);
    // FFFFh also means no FSInfo sector. It has to become 0 before the range check, which would
    // otherwise refuse the volume.
    if (fsinfo == 0xFFFF) fsinfo = 0;
    if (fsinfo >= reserved) {
      reason = "boot sector: FSInfo sector " + number(fsinfo) +
               " lies beyond the reserved area";
      return false;
    }
    // Only checked for range; the layout does not keep it.
    const uint32_t backup = load_le16(sector + kBackupBootSector);
    if (backup != 0 && backup != 0xFFFF && backup >= reserved) {
      reason = "boot sector: backup boot sector " + number(backup) +
               " lies beyond the reserved area";
      return false;
    }
    const uint16_t flags = load_le16(sector + kExtendedFlags);
    // Bit 7 turns mirroring off and the low four bits then name the FAT in use: flags of 0081h
    // mean that only FAT 1 counts.
    p.fat_mirrored = (flags & 0x80) == 0;
    p.active_fat = static_cast<uint8_t>(flags & 0x0F);
    if (!p.fat_mirrored && p.active_fat >= fat_count) {
      reason = "boot sector: active FAT " + number(p.active_fat) +
               " of only " + number(fat_count);
      return false;
    }
    // The FAT number means nothing while mirroring is on, yet code that locates the FAT adds
    // active_fat copies without asking, so it must be 0 here.
    if (p.fat_mirrored) p.active_fat = 0;
    p.root_cluster = root_cluster;
    p.fsinfo_sector = static_cast<uint16_t>(fsinfo);
  }
  p.bytes_per_sector = static_cast<uint16_t>(bytes_per_sector);
  p.cluster_mask = static_cast<uint8_t>(sectors_per_cluster - 1);
  p.reserved_sectors = static_cast<uint16_t>(reserved);
  p.fat_count = static_cast<uint8_t>(fat_count);
  p.root_entries = static_cast<uint16_t>(root_entries);
  p.first_data_sector = static_cast<uint32_t>(first_data);
  p.highest_cluster_number = clusters + 1;
  p.sectors_per_fat = sectors_per_fat;
  p.first_root_sector = static_cast<uint32_t>(first_root);
  p.fat_bits = bits;
  layout.total_sectors = total;
  layout.clusters = clusters;
  if (fat32_layout && clusters <= kMostClusters) {
    layout.note = "a FAT32 volume of only " + number(clusters) +
                  " clusters, read as FAT32 as Linux reads it (Windows would "
                  "not)";
  }
  return true;
}

bool is_fat_partition_type(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B ||
         type == 0x0C || type == 0x0E;
}

// Entries may be partly filled when this returns false. A status byte other than 00h or 80h
// refuses the whole table, which keeps most boot code from passing as one. A table with no used
// entry is refused as well.
bool read_partition_table(const uint8_t* sector, PartitionEntry entries[4]) {
  if (sector[kSignature] != 0x55 || sector[kSignature + 1] != 0xAA) {
    return false;
  }
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector + kPartitionTable + 16 * i;
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    entries[i].status = e[0];
    entries[i].type = e[4];
    // The start and length in sectors are used; the cylinder, head and sector fields in between
    // are skipped.
    entries[i].first_sector = load_le32(e + 8);
    entries[i].sector_count = load_le32(e + 12);
    any = any || entries[i].type != 0;
  }
  return any;
}

ProbeResult probe_volumes(VolumeStore& store) {
  ProbeResult result;
  uint8_t sector[kBootSectorBytes];
  if (store.size() < kBootSectorBytes) {
    result.reason = "too small to hold a boot sector";
    return result;
  }
  if (store.read_at(0, sector, sizeof sector) != 0) {
    result.reason = "sector 0 cannot be read";
    return result;
  }
  std::string boot_reason;
  ProbedVolume floppy;
  if (check_boot_sector(sector, floppy.layout, boot_reason)) {
    floppy.floppy_style = true;
    // A reason beside a volume is a remark, not a failure.
    result.reason = floppy.layout.note;
    result.volumes.push_back(floppy);
    return result;
  }
  // Before the partition table: an exFAT boot sector carries 55AAh too,
  // and its boot code may read as partition entries.
  if (exfat::has_exfat_signature(sector, sizeof sector)) {
    ProbedVolume volume;
    if (probe_exfat_volume(store, 0, store.size(), volume, result.reason)) {
      volume.floppy_style = true;
      result.volumes.push_back(volume);
    }
    // Returns even when the exFAT probe failed, so its reason stands and the sector is not read as
    // a partition table.
    return result;
  }
  if (is_protective_mbr(sector)) {
    probe_gpt_volumes(store, result);
    return result;
  }
  PartitionEntry entries[4];
  if (!read_partition_table(sector, entries)) {
    const std::string known = foreign_volume(sector);
    // Naming a recognized foreign volume tells the user more than the first FAT field that failed.
    result.reason = known.empty() ? boot_reason : known;
    return result;
  }

  // The table counts in the store's logical sectors, not in those of the volume's boot sector:
  // with 4096-byte sectors, a start of 256 is byte 1048576. The entries are already copied, so the
  // sector buffer can be reused for boot sectors below.
  const uint64_t unit = store.logical_sector_size();
  bool any_fat_type = false;
  for (int i = 0; i < 4; ++i) {
    const PartitionEntry& e = entries[i];
    const std::string name = "partition " + number(i + 1);
    // 07h is NTFS as well: only an exFAT boot sector makes it one.
    if (e.type == 0x07 && e.first_sector != 0 && e.sector_count != 0 &&
        uint64_t{e.first_sector} * unit + kBootSectorBytes <= store.size() &&
        store.read_at(uint64_t{e.first_sector} * unit, sector, sizeof sector) == 0 &&
        exfat::has_exfat_signature(sector, sizeof sector)) {
      any_fat_type = true;
      ProbedVolume volume;
      std::string reason;
      if (probe_exfat_volume(store, uint64_t{e.first_sector} * unit,
                             uint64_t{e.sector_count} * unit, volume, reason)) {
        result.volumes.push_back(volume);
      } else {
        append_reason(result.reason, name + ": " + reason);
      }
      continue;
    }
    if (!is_fat_partition_type(e.type)) continue;
    any_fat_type = true;
    const uint64_t start = e.first_sector;
    const uint64_t end = start + e.sector_count;
    // A start of 0 would place the volume over the partition table itself. The sum is 64-bit, so
    // an end past 2^32 is seen instead of wrapping.
    if (e.sector_count == 0 || start == 0 || end > (1ULL << 32)) {
      append_reason(result.reason, name + ": out of range");
      continue;
    }
    if (start * unit + kBootSectorBytes > store.size()) {
      append_reason(result.reason, name + ": starts beyond the end");
      continue;
    }
    int overlapped = -1;
    // Looks only at earlier entries, so the later of two overlapping partitions is the one
    // refused. Earlier entries count whatever their type, even if refused themselves. Ends are
    // exclusive: 2048 to 4096 and one starting at 4096 do not overlap.
    for (int j = 0; j < i && overlapped < 0; ++j) {
      const PartitionEntry& o = entries[j];
      if (o.type == 0 || o.sector_count == 0) continue;
      const uint64_t o_end = uint64_t{o.first_sector} + o.sector_count;
      if (start < o_end && o.first_sector < end) overlapped = j;
    }
    if (overlapped >= 0) {
      append_reason(result.reason, name + " overlaps partition " +
                                       number(overlapped + 1));
      continue;
    }
    ProbedVolume volume;
    volume.offset = start * unit;
    volume.partition = i + 1;
    if (store.read_at(volume.offset, sector, sizeof sector) != 0) {
      append_reason(result.reason, name + ": boot sector cannot be read");
      continue;
    }
    std::string reason;
    if (!check_boot_sector(sector, volume.layout, reason)) {
      const std::string known = foreign_volume(sector);
      append_reason(result.reason, name + ": " + (known.empty() ? reason : known));
      continue;
    }
    // A volume smaller than its partition is accepted; a larger one would reach into whatever
    // follows.
    if (volume.layout.bytes() > e.sector_count * unit) {
      append_reason(result.reason,
                    name + ": volume of " + number(volume.layout.bytes()) +
                        " bytes does not fit its partition of " +
                        number(e.sector_count * unit) + " bytes");
      continue;
    }
    if (!volume.layout.note.empty()) {
      append_reason(result.reason, name + ": " + volume.layout.note);
    }
    result.volumes.push_back(volume);
  }
  // Needed because entries of other types are passed over silently, which would leave an empty
  // result unexplained.
  if (!any_fat_type && result.reason.empty()) {
    result.reason =
        "no FAT partition (type 01h, 04h, 06h, 0Bh, 0Ch or 0Eh) or exFAT "
        "partition (07h) in the "
        "partition table";
  }
  return result;
}

}  // namespace zelk
