/*
 * Builds a small exFAT volume in memory for tests, with one 512-byte sector per cluster. The
 * constructor lays down the boot sector, FAT, allocation bitmap, up-case table and the first three
 * root entries, then seals both boot regions. Files are appended to the root directory afterwards,
 * live or deleted; their content is not written, and the caller picks their clusters. Everything
 * lives in one byte buffer that the accessors point into.
 */
#include "exfat/exfat_image.h"

#include <cstring>

#include "exfat/boot_region.h"
#include "exfat/entry_set.h"
#include "exfat/upcase_table.h"
#include "os/byte_order.h"

namespace zelk::test {

// Compressed form: 0xFFFF followed by n stands for n characters that map to themselves. So 0x00 to
// 0x60 are skipped, a to z get their capitals, and the rest from 0x7B is skipped: 30 units, 60
// bytes.
std::vector<uint8_t> ExfatImage::upcase_bytes() {
  std::vector<uint8_t> t;
  auto put = [&t](uint16_t v) { t.push_back(v & 0xFF); t.push_back(v >> 8); };
  put(0xFFFF);
  put(0x61);
  for (uint16_t c = 'a'; c <= 'z'; ++c) put(static_cast<uint16_t>(c - 32));
  put(0xFFFF);
  put(static_cast<uint16_t>(0x10000 - 0x7B));
  return t;
}

ExfatImage::ExfatImage() : bytes_(size_t{kSectors} * 512, 0) {
  uint8_t* b = boot();
  const uint8_t jump[3] = {0xEB, 0x76, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "EXFAT   ", 8);
  store_le64(b + 72, kSectors);
  store_le32(b + 80, kFatOffset);
  store_le32(b + 84, kFatLength);
  store_le32(b + 88, kHeapOffset);
  store_le32(b + 92, kClusters);
  store_le32(b + 96, kRootCluster);
  store_le32(b + 100, 0x12345678);
  store_le16(b + 104, 0x0100);
  // Sizes are stored as shifts: 1 << 9 bytes a sector, 1 << 0 sectors a cluster. The accessors
  // hard-code the resulting 512, so these must change together.
  b[108] = 9;
  b[109] = 0;
  b[110] = 1;
  b[111] = 0x80;
  b[112] = 0;
  b[510] = 0x55;
  b[511] = 0xAA;

  store_le32(fat_entry(0), 0xFFFFFFF8);
  store_le32(fat_entry(1), 0xFFFFFFFF);
  store_le32(fat_entry(kBitmapCluster), 0xFFFFFFFF);
  store_le32(fat_entry(kUpcaseCluster), 0xFFFFFFFF);
  store_le32(fat_entry(kRootCluster), kRootCluster + 1);
  store_le32(fat_entry(kRootCluster + 1), 0xFFFFFFFF);
  cluster(kBitmapCluster)[0] = 0x0F;  // clusters 2..5

  const std::vector<uint8_t> table = upcase_bytes();
  std::memcpy(cluster(kUpcaseCluster), table.data(), table.size());

  uint8_t* e = entry(0);
  e[0] = 0x81;
  store_le32(e + 20, kBitmapCluster);
  // One bit per cluster, rounded up to whole bytes: 100 clusters would take 13.
  store_le64(e + 24, (kClusters + 7) / 8);
  e = entry(1);
  e[0] = 0x82;
  store_le32(e + 4, exfat::upcase_checksum(table.data(), table.size()));
  store_le32(e + 20, kUpcaseCluster);
  store_le64(e + 24, table.size());
  e = entry(2);
  e[0] = 0x83;
  e[1] = 2;
  store_le16(e + 2, 'Z');
  store_le16(e + 4, 'K');
  seal_boots();
}

// Cluster numbers start at 2, which is the heap's first sector.
uint8_t* ExfatImage::cluster(uint32_t number) {
  return bytes_.data() + (size_t{kHeapOffset} + number - 2) * 512;
}

uint8_t* ExfatImage::fat_entry(uint32_t cluster) {
  return bytes_.data() + size_t{kFatOffset} * 512 + size_t{cluster} * 4;
}

// Sixteen 32-byte entries fill a cluster, so index 17 is at byte 32 of the second root cluster.
// The root has two clusters, which limits the index to 31.
uint8_t* ExfatImage::entry(size_t index) {
  return cluster(kRootCluster + static_cast<uint32_t>(index / 16)) + (index % 16) * 32;
}

void ExfatImage::seal_boot(uint32_t at_sector) {
  uint8_t* region = bytes_.data() + size_t{at_sector} * 512;
  const uint32_t sum = exfat::boot_checksum(region, 512);
  for (size_t i = 0; i < 512; i += 4) store_le32(region + 11 * 512 + i, sum);
}

// Call again after changing the main boot region: the copy in sectors 12 to 22 and the checksum
// sectors 11 and 23 are not updated otherwise.
void ExfatImage::seal_boots() {
  std::memcpy(bytes_.data() + 12 * 512, bytes_.data(), 11 * 512);
  seal_boot(0);
  seal_boot(12);
}

size_t ExfatImage::add(const File& file) {
  // Each name entry holds 15 UTF-16 units: a 16-unit name needs two, making a set of four entries.
  const size_t names = (file.name.size() + 14) / 15;
  const size_t first = next_entry_;
  const size_t count = 2 + names;
  std::vector<uint8_t> set(count * 32, 0);
  uint8_t* f = set.data();
  f[0] = 0x85;
  f[1] = static_cast<uint8_t>(count - 1);
  store_le16(f + 4, file.attributes);
  // 2024-03-05 06:07:08.37, UTC+2; access time without 10 ms.
  const uint32_t stamp = (44U << 25) | (3U << 21) | (5U << 16) | (6U << 11) |
                         (7U << 5) | 4U;
  store_le32(f + 8, stamp);
  store_le32(f + 12, stamp);
  store_le32(f + 16, stamp);
  f[20] = 37;
  // In 10 ms units, so 1.37 s on top of the stamp's even second: 06:07:09.37.
  f[21] = 137;
  f[22] = 0x80 | 8;
  f[23] = 0x80 | 0x7C;  // -4 steps: UTC-1
  f[24] = 0;
  uint8_t* s = f + 32;
  s[0] = 0xC0;
  // Bit 1 says the clusters are contiguous and the FAT is not to be consulted.
  s[1] = static_cast<uint8_t>(file.contiguous ? 3 : 1);
  s[3] = static_cast<uint8_t>(file.name.size());
  exfat::UpcaseTable upcase;
  const std::vector<uint8_t> table = upcase_bytes();
  (void)upcase.load(table.data(), table.size(),
                    exfat::upcase_checksum(table.data(), table.size()), 0);
  store_le16(s + 4, exfat::name_hash(file.name, upcase));
  store_le64(s + 8, file.length);
  store_le32(s + 20, file.first_cluster);
  store_le64(s + 24, file.length);
  for (size_t i = 0; i < names; ++i) {
    uint8_t* n = f + 64 + 32 * i;
    n[0] = 0xC1;
    for (size_t k = 0; k < 15 && i * 15 + k < file.name.size(); ++k) {
      store_le16(n + 2 + 2 * k, file.name[i * 15 + k]);
    }
  }
  // Summed once the name hash and all other fields are in, and before deletion clears the in-use
  // bits, so a deleted set keeps the checksum it had while live.
  store_le16(f + 2, exfat::entry_set_checksum(set.data(), count, false));
  if (file.deleted) {
    for (size_t i = 0; i < count; ++i) set[i * 32] &= 0x7F;
  }
  for (size_t i = 0; i < count; ++i) std::memcpy(entry(first + i), &set[i * 32], 32);
  next_entry_ += count;
  // A live file of 1000 bytes at cluster 6 takes two clusters: bitmap bits 4 and 5 are set and,
  // unless contiguous, the FAT links 6 to 7 and ends there. A deleted file leaves both untouched.
  const uint32_t clusters = static_cast<uint32_t>((file.length + 511) / 512);
  if (!file.deleted) {
    for (uint32_t c = file.first_cluster; c < file.first_cluster + clusters; ++c) {
      cluster(kBitmapCluster)[(c - 2) / 8] |= static_cast<uint8_t>(1U << ((c - 2) % 8));
      if (!file.contiguous) {
        store_le32(fat_entry(c), c + 1 == file.first_cluster + clusters ? 0xFFFFFFFF : c + 1);
      }
    }
  }
  return first;
}

}  // namespace zelk::test
