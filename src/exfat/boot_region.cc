/*
 * Reads an exFAT boot region and accepts it only when its fields agree with each other and with
 * the volume size, and its stored checksum matches. read_boot_region tries the main region and
 * then searches for the backup; each attempt goes through read_region, which has parse_boot_sector
 * check the first sector before that sector's size is used to read the rest. Fault positions are
 * relative to the sector in parse_boot_sector and to the whole source from read_region on.
 */
#include "exfat/boot_region.h"

#include <cstring>
#include <vector>

#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

// Where each field sits in the boot sector.
constexpr size_t kMustBeZero = 11;
constexpr size_t kPartitionOffset = 64;
constexpr size_t kVolumeLength = 72;
constexpr size_t kFatOffset = 80;
constexpr size_t kFatLength = 84;
constexpr size_t kHeapOffset = 88;
constexpr size_t kClusterCount = 92;
constexpr size_t kRootCluster = 96;
constexpr size_t kSerial = 100;
constexpr size_t kRevision = 104;
constexpr size_t kVolumeFlags = 106;
constexpr size_t kSectorShift = 108;
constexpr size_t kClusterShift = 109;
constexpr size_t kFats = 110;
constexpr size_t kPercentInUse = 112;

// The largest count a FAT entry can name below the marks (FFFFFFF7h on).
constexpr uint32_t kMostClusters = 0xFFFFFFF5;

Fault read_region(ByteSource& source, uint64_t at, BootRegion& boot) {
  uint8_t first[512];
  // The sector size is known only from the sector itself, so the smallest possible one is read and
  // checked first.
  if (!source.read(at, first, sizeof first)) return fault(Error::ReadFailed, at);
  Fault f = parse_boot_sector(first, source.size(), boot);
  if (!f.ok()) return fault(f.error, at + f.where);
  const uint32_t bps = boot.bytes_per_sector();
  std::vector<uint8_t> region(kBootRegionSectors * bps);
  if (!source.read(at, region.data(), region.size())) {
    return fault(Error::ReadFailed, at);
  }
  const uint32_t sum = boot_checksum(region.data(), bps);
  // The twelfth sector repeats the checksum in each 32-bit word, and every copy must match: with
  // 512-byte sectors, 128 copies from byte 5632 of the region.
  const uint8_t* check = region.data() + 11 * bps;
  for (uint32_t i = 0; i < bps; i += 4) {
    if (load_le32(check + i) != sum) {
      return fault(Error::BadBootChecksum, at + 11 * bps + i);
    }
  }
  return {};
}

}  // namespace

bool has_exfat_signature(const uint8_t* sector, size_t size) {
  return size >= 11 && std::memcmp(sector + 3, "EXFAT   ", 8) == 0;
}

Fault parse_boot_sector(const uint8_t* s, uint64_t volume_bytes,
                        BootRegion& boot) {
  if (!has_exfat_signature(s, 512)) return fault(Error::NotExfat, 3);
  if (s[510] != 0x55 || s[511] != 0xAA) return fault(Error::BadBootSignature, 510);
  // FAT volumes keep their BIOS parameter block in these bytes; exFAT requires zeros here.
  for (size_t i = kMustBeZero; i < kPartitionOffset; ++i) {
    if (s[i] != 0) return fault(Error::NotExfat, i);
  }
  // Filled locally, so the caller's boot stays untouched when a check fails.
  BootRegion b;
  b.partition_offset = load_le64(s + kPartitionOffset);
  b.volume_length = load_le64(s + kVolumeLength);
  b.fat_offset = load_le32(s + kFatOffset);
  b.fat_length = load_le32(s + kFatLength);
  b.cluster_heap_offset = load_le32(s + kHeapOffset);
  b.cluster_count = load_le32(s + kClusterCount);
  b.root_cluster = load_le32(s + kRootCluster);
  b.serial = load_le32(s + kSerial);
  b.revision = load_le16(s + kRevision);
  b.volume_flags = load_le16(s + kVolumeFlags);
  b.bytes_per_sector_shift = s[kSectorShift];
  b.sectors_per_cluster_shift = s[kClusterShift];
  b.number_of_fats = s[kFats];
  b.percent_in_use = s[kPercentInUse];

  // Sectors of 512 to 4096 bytes. This comes first because the subtraction in the next check and
  // the sizes after it rely on the range.
  if (b.bytes_per_sector_shift < 9 || b.bytes_per_sector_shift > 12) {
    return fault(Error::BadSectorShift, kSectorShift);
  }
  // Limits a cluster to 32 MB: with 512-byte sectors the shift may reach 16.
  if (b.sectors_per_cluster_shift > 25 - b.bytes_per_sector_shift) {
    return fault(Error::BadClusterShift, kClusterShift);
  }
  if (b.number_of_fats != 1 && b.number_of_fats != 2) {
    return fault(Error::BadFatCount, kFats);
  }
  // In the length test the overflow comparison has to precede the multiplication by bps, or a huge
  // length could wrap and appear to fit.
  const uint64_t bps = b.bytes_per_sector();
  // At least 1 MB, and within the bytes there are.
  if (b.volume_length < (uint64_t{1} << 20) / bps ||
      b.volume_length > (UINT64_MAX >> b.bytes_per_sector_shift) ||
      (volume_bytes != 0 && b.volume_length * bps > volume_bytes)) {
    return fault(Error::BadVolumeLength, kVolumeLength);
  }
  // Sectors 0..23 are the two boot regions.
  if (b.fat_offset < 2 * kBootRegionSectors) {
    return fault(Error::BadFatOffset, kFatOffset);
  }
  // Computed in 64 bits since the product of length and count can exceed 32. The heap may start
  // right at this end, not before it.
  const uint64_t fats_end =
      uint64_t{b.fat_offset} + uint64_t{b.fat_length} * b.number_of_fats;
  if (b.cluster_heap_offset < fats_end ||
      b.cluster_heap_offset >= b.volume_length) {
    return fault(Error::BadHeapOffset, kHeapOffset);
  }
  // The shift drops a partial cluster at the end: 8005 sectors at 8 per cluster hold 1000.
  const uint64_t heap_clusters =
      (b.volume_length - b.cluster_heap_offset) >> b.sectors_per_cluster_shift;
  if (b.cluster_count == 0 || b.cluster_count > heap_clusters ||
      b.cluster_count > kMostClusters) {
    return fault(Error::BadClusterCount, kClusterCount);
  }
  // Entries 0 and 1 precede the one for cluster 2, so 1000 clusters need 4008 bytes of FAT, or 8
  // sectors of 512.
  if (uint64_t{b.fat_length} * bps < (uint64_t{b.cluster_count} + 2) * 4) {
    return fault(Error::BadFatLength, kFatLength);
  }
  if (!b.valid_cluster(b.root_cluster)) {
    return fault(Error::BadRootCluster, kRootCluster);
  }
  // The bit selects the second FAT, and with only one, fat_entry_offset would point past it.
  if (b.number_of_fats == 1 && (b.volume_flags & 1U) != 0) {
    return fault(Error::BadVolumeFlags, kVolumeFlags);
  }
  if (b.percent_in_use > 100 && b.percent_in_use != 0xFF) {
    return fault(Error::BadPercentInUse, kPercentInUse);
  }
  boot = b;
  return {};
}

uint32_t boot_checksum(const uint8_t* region, uint32_t bytes_per_sector) {
  uint32_t sum = 0;
  const size_t bytes = size_t{11} * bytes_per_sector;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == kVolumeFlags || i == kVolumeFlags + 1 || i == kPercentInUse) {
      continue;
    }
    // Rotates the sum right by one bit, then adds the byte, with 32-bit wraparound: a sum of 3
    // becomes 80000001h plus the byte.
    sum = ((sum & 1U) != 0 ? 0x80000000U : 0U) + (sum >> 1) + region[i];
  }
  return sum;
}

Fault read_boot_region(ByteSource& source, BootRegion& boot) {
  const Fault main = read_region(source, 0, boot);
  if (main.ok()) return main;
  // The backup sits 12 sectors on, and its sector size is its own to say.
  for (uint32_t shift = 9; shift <= 12; ++shift) {
    BootRegion backup;
    // Each size puts the backup elsewhere, from byte 6144 for 512-byte sectors to 49152 for 4096.
    // A region counts only when its own shift is the one that led to it.
    if (read_region(source, uint64_t{kBootRegionSectors} << shift, backup).ok() &&
        backup.bytes_per_sector_shift == shift) {
      backup.from_backup = true;
      boot = backup;
      return {};
    }
  }
  // By now boot may hold a main sector that parsed but failed its checksum, so its fields count
  // only with an ok result.
  return main;
}

}  // namespace zelk::exfat
