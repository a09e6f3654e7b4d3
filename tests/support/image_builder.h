#pragma once
// Exact FAT12/FAT16 volumes built in code for the tests, and MBR disks that
// hold them. A builder starts from a freshly formatted volume (boot sector,
// empty FATs with their media entries, empty root) and places FAT entries,
// cluster bytes, directory entries, files and subdirectories exactly where
// a test says:
//
//   auto image = zelk::test::ImageBuilder::floppy_1440();
//   image.file("HELLO.TXT", bytes, {2, 3}, /*deleted=*/true);
//   fake.add_image(image.build());
//
// Misuse (a cluster out of range, a full directory, content that does not
// fit its clusters) throws std::logic_error, so a broken fixture fails loudly.

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::test {

struct Geometry {
  uint16_t bytes_per_sector = 512;
  uint8_t sectors_per_cluster = 1;
  uint16_t reserved_sectors = 1;
  uint8_t fat_count = 2;
  uint16_t root_entries = 224;
  uint32_t total_sectors = 2880;
  uint16_t sectors_per_fat = 0;  // 0: the least that holds every cluster
  uint8_t media = 0xF0;
};

// Packed FAT date and time.
inline uint16_t fat_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t fat_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

class ImageBuilder {
 public:
  // 1.44 MB floppy: 512-byte sectors, 1 sector per cluster, 224 root
  // entries, 9 sectors per FAT, 2847 clusters, FAT12.
  static ImageBuilder floppy_1440();
  // A FAT16 (or, for few clusters, FAT12) volume: 4 reserved sectors,
  // 2 FATs, media F8h.
  static ImageBuilder fat16(uint32_t total_sectors, uint8_t sectors_per_cluster,
                            uint16_t root_entries = 512);
  explicit ImageBuilder(Geometry geometry);

  const Geometry& geometry() const { return geometry_; }
  uint32_t clusters() const { return clusters_; }
  uint16_t highest_cluster() const;  // clusters + 1
  uint32_t cluster_bytes() const;
  // The program's rule: 16-bit entries above highest cluster 0FF6h.
  bool is_fat16() const;
  uint32_t first_root_sector() const;
  uint32_t first_data_sector() const;
  uint64_t cluster_offset(uint16_t n) const;  // byte offset in the image

  // Entries the FAT sectors have room for, the slack after the highest
  // cluster included.
  uint32_t fat_entries() const;
  // Sets entry n (up to fat_entries) in every FAT copy. FFFFh (and any
  // value cut to 12 bits on FAT12) is the end mark.
  ImageBuilder& fat(uint16_t n, uint16_t value);
  // Entry n of the first copy, FAT12 values FF7h and up as FFF7h..FFFFh.
  uint16_t fat_entry(uint16_t n) const;
  // Bytes at an offset into cluster n; they may run on into the clusters
  // that follow on the disk.
  ImageBuilder& cluster_data(uint16_t n, const std::vector<uint8_t>& bytes,
                             uint32_t offset = 0);
  // Links the clusters in order and ends the chain.
  ImageBuilder& chain(const std::vector<uint16_t>& clusters);

  // Puts a directory entry into the first never-used slot of a directory
  // (dir 0: the root; else a subdirectory's first cluster, its chain
  // followed in the FAT) and returns the slot's index. The name is either
  // 11 raw bytes without a dot ("HELLO   TXT") or NAME.EXT; a deleted entry
  // gets E5h as its first byte.
  uint32_t entry(uint16_t dir, const std::string& raw11_or_name83,
                 uint8_t attribute, uint16_t first_cluster, uint32_t size,
                 uint16_t date = 0, uint16_t time = 0, bool deleted = false);
  // A file's content spread over the clusters in order, and its entry.
  // Linked in the FAT unless deleted (then the FAT entries stay as they
  // are, free on a fresh builder). Returns the entry index.
  uint32_t file(const std::string& name83, const std::vector<uint8_t>& content,
                const std::vector<uint16_t>& clusters, bool deleted = false,
                uint16_t dir = 0, uint8_t attribute = kAttrArchive,
                uint16_t date = 0, uint16_t time = 0);
  // A subdirectory over the clusters (zeroed, linked) with "." and "..",
  // entered in its parent. Returns its first cluster.
  uint16_t directory(const std::string& name, const std::vector<uint16_t>& clusters,
                     uint16_t parent = 0);
  // Byte offset of a directory's entry slot in the image.
  uint64_t entry_offset(uint16_t dir, uint32_t index) const;

  std::vector<uint8_t> build() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void check_cluster(uint16_t n) const;
  uint32_t directory_slots(uint16_t dir) const;

  Geometry geometry_;
  uint32_t clusters_ = 0;
  std::vector<uint8_t> bytes_;
};

// A text of n bytes, lines of a recognisable pattern, for file content.
std::vector<uint8_t> text_bytes(size_t n, char seed = 'a');

// One primary partition of a partitioned disk image.
struct Partition {
  uint8_t type = 0x06;
  uint32_t first_sector = 2048;  // in 512-byte sectors
  uint32_t sector_count = 0;     // 0: the volume's size, rounded up
  std::vector<uint8_t> volume;   // copied to the partition's start
};

// A disk of total_sectors 512-byte sectors with an MBR (55AAh) listing the
// partitions in order.
std::vector<uint8_t> partitioned_image(const std::vector<Partition>& partitions,
                                       uint32_t total_sectors);

}  // namespace zelk::test
