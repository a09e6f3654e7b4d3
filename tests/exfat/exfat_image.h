#pragma once
// A small exFAT volume built in memory, field by field, for exact layouts
// and for damage: 1 MB of 512-byte sectors and clusters, the bitmap in
// cluster 2, the up-case table in 3, the root in 4 and 5 (chained).

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::test {

class ExfatImage {
 public:
  static constexpr uint32_t kSectors = 2048;
  static constexpr uint32_t kFatOffset = 24;
  static constexpr uint32_t kFatLength = 16;
  static constexpr uint32_t kHeapOffset = 40;
  static constexpr uint32_t kClusters = kSectors - kHeapOffset;
  static constexpr uint32_t kBitmapCluster = 2;
  static constexpr uint32_t kUpcaseCluster = 3;
  static constexpr uint32_t kRootCluster = 4;

  ExfatImage();

  struct File {
    std::u16string name;
    uint32_t first_cluster = 0;
    uint64_t length = 0;
    bool contiguous = true;
    bool deleted = false;
    uint16_t attributes = 0x20;
  };
  // Appends a set to the root (entries counted from the root's start);
  // returns the index of its File entry. Clusters of a live file are
  // marked in the bitmap, and its FAT chain written unless contiguous.
  size_t add(const File& file);

  uint8_t* boot() { return bytes_.data(); }
  uint8_t* entry(size_t index);  // in the root's two clusters
  uint8_t* fat_entry(uint32_t cluster);
  uint8_t* cluster(uint32_t number);
  // Rewrites the checksum sector of the main (0) or backup (12) region.
  void seal_boot(uint32_t at_sector);
  // Copies the main region over the backup and seals both.
  void seal_boots();
  std::vector<uint8_t>& bytes() { return bytes_; }

  // The stored up-case table: ASCII letters only, the rest identity runs.
  static std::vector<uint8_t> upcase_bytes();

 private:
  std::vector<uint8_t> bytes_;
  size_t next_entry_ = 3;  // after bitmap, up-case and label
};

}  // namespace zelk::test
