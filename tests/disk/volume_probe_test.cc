// Boot sector checks, the parameters derived from a valid boot sector, and
// the volumes an MBR yields.

#include "volume/volume_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "os/byte_order.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::Geometry;
using test::ImageBuilder;
using test::Partition;

// Builds the whole image and keeps only its boot sector, which is all that check_boot_sector is
// given.
std::vector<uint8_t> boot_sector_of(const ImageBuilder& builder) {
  std::vector<uint8_t> bytes = builder.build();
  bytes.resize(kBootSectorBytes);
  return bytes;
}

// A FAT12/16 boot sector with the given layout fields and a data region of
// exactly `clusters` one-sector clusters.
std::vector<uint8_t> boot_sector_with_clusters(uint32_t clusters,
                                               uint16_t sectors_per_fat) {
  // Starts from the floppy's valid sector, so its one reserved sector, two FATs and 224 root
  // entries (14 sectors) stay in force.
  std::vector<uint8_t> s = boot_sector_of(ImageBuilder::floppy_1440());
  store_le16(&s[0x16], sectors_per_fat);
  const uint32_t first_data = 1 + 2 * sectors_per_fat + 14;
  // A zero here makes the 32-bit total at 20h count. It is needed for the largest cases: 65524
  // clusters after 527 sectors of system area make 66051 sectors, more than 16 bits hold.
  store_le16(&s[0x13], 0);
  store_le32(&s[0x20], first_data + clusters);
  return s;
}

// One way to spoil a valid floppy boot sector, with the exact reason expected. The name becomes
// part of the test's name, so it must be unique and hold no spaces or punctuation.
struct Refusal {
  const char* name;
  std::function<void(uint8_t*)> change;
  const char* reason;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class BootSectorRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BootSectorRefusal, NamesTheFault) {
  // Every case gets a fresh valid sector, so the fields that its change touches are the only cause
  // of the refusal.
  std::vector<uint8_t> sector = boot_sector_of(ImageBuilder::floppy_1440());
  GetParam().change(sector.data());
  VolumeLayout layout;
  std::string reason;
  EXPECT_FALSE(check_boot_sector(sector.data(), layout, reason));
  EXPECT_EQ(reason, GetParam().reason);
}

// The numbers in the reasons follow from the floppy's layout. With 3000 reserved sectors the data
// would start at 3000 + 2 * 9 + 14 = 3032. With 65535 sectors per FAT it would start at 131085, a
// sum that needs more than 16 bits. A total of 40 leaves 7 sectors after the first 33, less than
// one cluster of 64. One sector per FAT moves the data to sector 17, and 2880 - 17 gives the 2863
// clusters that are named.
INSTANTIATE_TEST_SUITE_P(
    Fields, BootSectorRefusal,
    ::testing::Values(
        Refusal{"BytesPerSector300", [](uint8_t* s) { store_le16(s + 0x0B, 300); },
                "boot sector: bytes per sector is 300, not 512, 1024, 2048 or 4096"},
        Refusal{"BytesPerSector0", [](uint8_t* s) { store_le16(s + 0x0B, 0); },
                "boot sector: bytes per sector is 0, not 512, 1024, 2048 or 4096"},
        Refusal{"BytesPerSector8192", [](uint8_t* s) { store_le16(s + 0x0B, 8192); },
                "boot sector: bytes per sector is 8192, not 512, 1024, 2048 or 4096"},
        Refusal{"SectorsPerCluster0", [](uint8_t* s) { s[0x0D] = 0; },
                "boot sector: sectors per cluster is 0, not a power of two"},
        Refusal{"SectorsPerCluster3", [](uint8_t* s) { s[0x0D] = 3; },
                "boot sector: sectors per cluster is 3, not a power of two"},
        Refusal{"Clusters128K",
                [](uint8_t* s) { store_le16(s + 0x0B, 1024); s[0x0D] = 128; },
                "boot sector: clusters of 131072 bytes are too large"},
        Refusal{"NoReservedSector", [](uint8_t* s) { store_le16(s + 0x0E, 0); },
                "boot sector: no reserved sector"},
        Refusal{"NoFat", [](uint8_t* s) { s[0x10] = 0; }, "boot sector: no FAT"},
        Refusal{"SectorsPerFat0", [](uint8_t* s) { store_le16(s + 0x16, 0); },
                "boot sector: sectors per FAT is 0"},
        Refusal{"TotalSectors0",
                [](uint8_t* s) { store_le16(s + 0x13, 0); store_le32(s + 0x20, 0); },
                "boot sector: total sectors is 0"},
        Refusal{"ReservedBeyondTotal", [](uint8_t* s) { store_le16(s + 0x0E, 3000); },
                "boot sector: first data sector 3032 is not below the total of "
                "2880 sectors"},
        Refusal{"SectorsPerFatAbsurd", [](uint8_t* s) { store_le16(s + 0x16, 0xFFFF); },
                "boot sector: first data sector 131085 is not below the total of "
                "2880 sectors"},
        Refusal{"LessThanOneCluster",
                [](uint8_t* s) { s[0x0D] = 64; store_le16(s + 0x13, 40); },
                "boot sector: no whole data cluster"},
        Refusal{"SectorsPerFatTooSmall", [](uint8_t* s) { store_le16(s + 0x16, 1); },
                "boot sector: 1 sectors per FAT cannot hold 2863 clusters"},
        Refusal{"TooManyClusters",
                [](uint8_t* s) {
                  // The 32-bit total is used because 70000 does not fit the 16-bit field. The data
                  // starts at 1 + 2 * 256 + 14 = 527, which leaves 69473 clusters.
                  store_le16(s + 0x13, 0);
                  store_le32(s + 0x20, 70000);
                  store_le16(s + 0x16, 256);
                },
                "boot sector: 69473 clusters, more than 65524"}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows' and fsck.fat's rule: below 4085 clusters FAT12, below 65525
// FAT16.
TEST(BootSector, ClusterCountsAtTheTypeBoundaries) {
  struct Case {
    uint32_t clusters;
    uint16_t sectors_per_fat;
    bool valid;
    bool fat16;
  };
  // The FATs are large enough in every row, so the cluster count alone decides. 4084 clusters need
  // 4086 entries of 12 bits, 6129 bytes of the 6144 in 12 sectors. 65525 clusters need 131054
  // bytes of the 131072 in 256 sectors, so that refusal is not about the size of the FAT.
  for (const Case& c : {Case{4084, 12, true, false}, Case{4085, 16, true, true},
                        Case{4086, 16, true, true}, Case{4087, 16, true, true},
                        Case{65524, 256, true, true}, Case{65525, 256, false, false}}) {
    SCOPED_TRACE(c.clusters);
    std::vector<uint8_t> s = boot_sector_with_clusters(c.clusters, c.sectors_per_fat);
    VolumeLayout layout;
    std::string reason;
    ASSERT_EQ(check_boot_sector(s.data(), layout, reason), c.valid) << reason;
    // The layout is looked at only for an accepted sector.
    if (c.valid) {
      EXPECT_EQ(layout.clusters, c.clusters);
      EXPECT_EQ(fat_type(layout.params) == FatType::Fat16, c.fat16);
    }
  }
}

// Two entries come before those of the clusters, so 4087 clusters need 4089, and 15 sectors hold
// only 3840 of 16 bits. As 12-bit entries they would fit, so this refusal also shows that the size
// check uses the width of the FAT type found.
TEST(BootSector, FatTooSmallForItsClustersOnFat16) {
  // 4087 clusters need 8178 bytes of 16-bit entries: 15 sectors are short.
  std::vector<uint8_t> s = boot_sector_with_clusters(4087, 15);
  VolumeLayout layout;
  std::string reason;
  EXPECT_FALSE(check_boot_sector(s.data(), layout, reason));
  EXPECT_EQ(reason, "boot sector: 15 sectors per FAT cannot hold 4087 clusters");
}

TEST(BootSector, DerivesDriveParameters) {
  struct Case {
    const char* name;
    ImageBuilder builder;
    // The leading 0 of each row is not compared below; the other nine values are.
    DriveParameters want;
    uint32_t total;
    bool fat16;
  };
  // Checks that the root region and the FATs are counted in the volume's own sectors, not in units
  // of 512 bytes. One reserved sector and two FATs of one sector put the root at sector 3 and the
  // data at 4. The 996 sectors left make 498 clusters of two, numbered 2 to 499.
  Geometry big_sectors;
  big_sectors.bytes_per_sector = 4096;
  big_sectors.sectors_per_cluster = 2;
  big_sectors.root_entries = 100;  // 3200 bytes: one whole sector
  big_sectors.total_sectors = 1000;
  big_sectors.media = 0xF8;
  // The cluster mask is the sectors per cluster less one, so 4 gives 3. In the second row the data
  // starts at 4 + 2 * 98 + 32 = 232, and (100000 - 232) / 4 gives 24942 clusters. Numbering starts
  // at 2, so the highest is 24943, one more than the count.
  const Case cases[] = {
      {"floppy", ImageBuilder::floppy_1440(),
       DriveParameters{0, 512, 0, 1, 2, 224, 33, 2848, 9, 19}, 2880, false},
      {"fat16 over 65535 sectors", ImageBuilder::fat16(100000, 4),
       DriveParameters{0, 512, 3, 4, 2, 512, 4 + 2 * 98 + 32, 24943, 98, 4 + 2 * 98,
                       },
       100000, true},
      {"4096-byte sectors", ImageBuilder(big_sectors),
       DriveParameters{0, 4096, 1, 1, 2, 100, 4, 499, 1, 3}, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = boot_sector_of(c.builder);
    VolumeLayout layout;
    std::string reason;
    ASSERT_TRUE(check_boot_sector(s.data(), layout, reason)) << reason;
    const DriveParameters& p = layout.params;
    EXPECT_EQ(p.bytes_per_sector, c.want.bytes_per_sector);
    EXPECT_EQ(p.cluster_mask, c.want.cluster_mask);
    EXPECT_EQ(p.reserved_sectors, c.want.reserved_sectors);
    EXPECT_EQ(p.fat_count, c.want.fat_count);
    EXPECT_EQ(p.root_entries, c.want.root_entries);
    EXPECT_EQ(p.first_data_sector, c.want.first_data_sector);
    EXPECT_EQ(p.highest_cluster_number, c.want.highest_cluster_number);
    EXPECT_EQ(p.sectors_per_fat, c.want.sectors_per_fat);
    EXPECT_EQ(p.first_root_sector, c.want.first_root_sector);
    EXPECT_EQ(layout.total_sectors, c.total);
    EXPECT_EQ(fat_type(layout.params) == FatType::Fat16, c.fat16);
    // The builder works out its own highest cluster, so this compares two calculations as well as
    // the number in the table.
    EXPECT_EQ(p.highest_cluster_number, c.builder.highest_cluster());
  }
}

// A FAT32 parameter block of 70,000 clusters of one sector: 32 reserved
// sectors, FSInfo in sector 1, the root at cluster 2.
std::vector<uint8_t> fat32_parameters() {
  // The fields left at zero matter: no root entries at 11h, no 16-bit total at 13h and no 16-bit
  // sectors per FAT at 16h, so the 32-bit fields below are the ones that count.
  std::vector<uint8_t> s(512, 0);
  store_le16(&s[0x0B], 512);
  s[0x0D] = 1;
  store_le16(&s[0x0E], 32);
  s[0x10] = 2;
  s[0x15] = 0xF8;
  // 70000 clusters and the two entries before them need 70002 * 4 = 280008 bytes, which take 547
  // sectors per FAT.
  store_le32(&s[0x20], 32 + 2 * 547 + 70000);
  store_le32(&s[0x24], 547);
  store_le32(&s[0x2C], 2);
  store_le16(&s[0x30], 1);
  store_le16(&s[0x32], 6);
  std::memcpy(&s[0x52], "FAT32   ", 8);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

TEST(BootSector, Fat32FieldsAreCheckedAndKept) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*patch)(uint8_t*);
    const char* reason;  // empty: accepted
  };
  // The limits are tried just past their edge where that is possible. Cluster 70002 is one above
  // the highest, 70001, and FSInfo sector 32 is the first one after reserved sectors 0 to 31. With
  // 500 sectors per FAT the data starts earlier, at 1032, so the reason names 71126 - 1032 = 70094
  // clusters, while such a FAT holds only 64000 entries. In 83h the high bit turns mirroring off
  // and the low bits choose FAT 3.
  const Case cases[] = {
      {"valid", [](uint8_t*) {}, ""},
      {"root cluster 0", [](uint8_t* s) { store_le32(s + 0x2C, 0); },
       "boot sector: root directory cluster 0 lies outside the disk"},
      {"root cluster 1", [](uint8_t* s) { store_le32(s + 0x2C, 1); },
       "boot sector: root directory cluster 1 lies outside the disk"},
      {"root cluster beyond", [](uint8_t* s) { store_le32(s + 0x2C, 70002); },
       "boot sector: root directory cluster 70002 lies outside the disk"},
      {"fsinfo beyond the reserved area", [](uint8_t* s) { store_le16(s + 0x30, 32); },
       "boot sector: FSInfo sector 32 lies beyond the reserved area"},
      {"backup boot sector beyond", [](uint8_t* s) { store_le16(s + 0x32, 40); },
       "boot sector: backup boot sector 40 lies beyond the reserved area"},
      {"sectors per FAT 0", [](uint8_t* s) { store_le32(s + 0x24, 0); },
       "boot sector: sectors per FAT is 0"},
      {"FAT too small", [](uint8_t* s) { store_le32(s + 0x24, 500); },
       "boot sector: 500 sectors per FAT cannot hold 70094 clusters"},
      {"active FAT beyond the copies", [](uint8_t* s) { store_le16(s + 0x28, 0x83); },
       "boot sector: active FAT 3 of only 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = fat32_parameters();
    c.patch(s.data());
    VolumeLayout layout;
    std::string reason;
    EXPECT_EQ(check_boot_sector(s.data(), layout, reason), *c.reason == '\0');
    // An accepted sector must leave the reason empty.
    EXPECT_EQ(reason, c.reason);
  }
  std::vector<uint8_t> s = fat32_parameters();
  store_le16(&s[0x28], 0x81);  // mirroring off, FAT 1 active
  VolumeLayout layout;
  std::string reason;
  ASSERT_TRUE(check_boot_sector(s.data(), layout, reason)) << reason;
  EXPECT_EQ(layout.params.fat_bits, 32);
  EXPECT_EQ(layout.params.highest_cluster_number, 70001u);
  EXPECT_EQ(layout.params.sectors_per_fat, 547u);
  EXPECT_EQ(layout.params.first_data_sector, 32u + 2 * 547);
  EXPECT_FALSE(layout.params.fat_mirrored);
  EXPECT_EQ(layout.params.active_fat, 1);
}

// Takes the bytes by value so that a built image can be moved into the store. The store is gone
// when this returns, so callers see only what the result itself holds.
ProbeResult probe(std::vector<uint8_t> bytes) {
  MemoryStore store(std::move(bytes));
  return probe_volumes(store);
}

// Turns the floppy's boot sector into a FAT32 one and keeps its total of 2880 sectors. One
// reserved sector and two FATs of 1000 put the data at sector 2001, which leaves the 879 clusters
// that the tests expect in the note.
std::vector<uint8_t> fat32_boot_sector() {
  std::vector<uint8_t> s = boot_sector_of(ImageBuilder::floppy_1440());
  store_le16(&s[0x11], 0);
  store_le16(&s[0x16], 0);
  store_le32(&s[0x24], 1000);
  std::memset(&s[0x28], 0, 12);  // mirrored FATs, no FSInfo, no backup
  // Must come after the memset, which clears 28h to 33h and with them this root cluster field.
  store_le32(&s[0x2C], 2);
  std::memcpy(&s[0x52], "FAT32   ", 8);
  s.resize(1 << 20);
  return s;
}

// A clean probe gives one volume at offset 0 and no reason at all.
TEST(Probe, FloppyStyleVolumeAtSectorZero) {
  ProbeResult r = probe(ImageBuilder::floppy_1440().build());
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_TRUE(r.volumes[0].floppy_style);
  EXPECT_EQ(r.volumes[0].offset, 0u);
  EXPECT_EQ(r.reason, "");
}

// mkfs.fat -F 32 makes such volumes on small sticks; Linux and fsck.fat read
// them as FAT32, Windows would not.
TEST(Probe, Fat32LayoutOfFewClustersIsFat32WithANote) {
  // By cluster count alone 879 would mean FAT12; the FAT32 layout of the boot sector is what
  // decides here. The reason is also used for remarks, so a text in it does not mean that no
  // volume was found.
  ProbeResult r = probe(fat32_boot_sector());
  ASSERT_EQ(r.volumes.size(), 1u) << r.reason;
  EXPECT_EQ(r.volumes[0].layout.params.fat_bits, 32);
  EXPECT_EQ(r.volumes[0].layout.clusters, 879u);
  EXPECT_EQ(r.reason,
            "a FAT32 volume of only 879 clusters, read as FAT32 as Linux "
            "reads it (Windows would not)");
}

// Where there is no usable partition table, the reason is the one from the boot sector check. The
// image with only a Linux partition does have a table, so its reason speaks of partition types
// instead.
TEST(Probe, RefusesWhatHoldsNoVolume) {
  std::vector<uint8_t> bad_floppy = ImageBuilder::floppy_1440().build();
  store_le16(&bad_floppy[0x16], 0);  // its 55AAh alone makes no MBR
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "too small to hold a boot sector"},
      {"short", std::vector<uint8_t>(511, 0), "too small to hold a boot sector"},
      {"zeros", std::vector<uint8_t>(4096, 0),
       "boot sector: bytes per sector is 0, not 512, 1024, 2048 or 4096"},
      {"bad floppy", bad_floppy, "boot sector: sectors per FAT is 0"},
      {"only linux partitions",
       test::partitioned_image({Partition{0x83, 2048, 4096, {}}}, 8192),
       "no FAT partition (type 01h, 04h, 06h, 0Bh, 0Ch or 0Eh) or exFAT "
       "partition (07h) in the partition table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult r = probe(c.bytes);
    EXPECT_TRUE(r.volumes.empty());
    EXPECT_EQ(r.reason, c.reason);
  }
}

// Partition entries count in sectors while a volume's offset is in bytes, so 2048 becomes 1048576
// on a store with 512-byte sectors.
TEST(Probe, PartitionAtSector2048) {
  ImageBuilder volume = ImageBuilder::fat16(20480, 4);
  ProbeResult r = probe(test::partitioned_image(
      {Partition{0x06, 2048, 20480, volume.build()}}, 2048 + 20480));
  ASSERT_EQ(r.volumes.size(), 1u) << r.reason;
  EXPECT_FALSE(r.volumes[0].floppy_style);
  EXPECT_EQ(r.volumes[0].offset, 2048u * 512);
  EXPECT_EQ(r.volumes[0].layout.total_sectors, 20480u);
}

TEST(Probe, EveryFatPartitionTypeInOrder) {
  std::vector<uint8_t> small = ImageBuilder::fat16(2000, 1, 64).build();
  std::vector<Partition> parts;
  // Deliberately not in ascending order: the volumes have to come out in the order of the table.
  // All four partitions hold the same FAT16 volume, so a type meant for FAT12 or FAT32 does not
  // keep it from being found.
  const uint8_t types[] = {0x0E, 0x01, 0x0B, 0x06};
  for (int i = 0; i < 4; ++i) {
    // The partitions touch without sharing a sector: they start at 100, 2100, 4100 and 6100, and
    // the last ends before sector 8100 of 8200.
    parts.push_back(Partition{types[i], 100 + 2000u * i, 2000, small});
  }
  ProbeResult r = probe(test::partitioned_image(parts, 8200));
  ASSERT_EQ(r.volumes.size(), 4u) << r.reason;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.volumes[i].offset, (100 + 2000u * i) * 512);
}

TEST(Probe, PartitionsPassedOverWithTheirReasons) {
  std::vector<uint8_t> small = ImageBuilder::fat16(2000, 1, 64).build();
  std::vector<uint8_t> fat32 = fat32_boot_sector();
  // One sector is enough here, as the probe accepts this volume on its boot sector.
  fat32.resize(512);
  // A partition that is passed over does not end the search: in the bad boot sector row the second
  // partition still yields its volume. The overlap row shares exactly one sector, since the first
  // partition covers 64 to 2063 and the second starts at 2063. In the 32-bit row 64 + FFFFFFF0h
  // passes 2^32 by 48, so a sum kept in 32 bits would look like a small, valid end.
  const struct {
    const char* name;
    std::vector<Partition> parts;
    uint32_t disk_sectors;
    size_t volumes;
    const char* reason;
  } cases[] = {
      {"volume larger than its partition", {Partition{0x06, 64, 1999, small}}, 4000, 0,
       "partition 1: volume of 1024000 bytes does not fit its partition of "
       "1023488 bytes"},
      {"overlap", {Partition{0x06, 64, 2000, small}, Partition{0x06, 2063, 2000, small}},
       8000, 1, "partition 2 overlaps partition 1"},
      {"starts beyond the end", {Partition{0x06, 9000, 2000, small}}, 8000, 0,
       "partition 1: starts beyond the end"},
      {"empty", {Partition{0x06, 64, 0, {}}}, 8000, 0, "partition 1: out of range"},
      {"starts at the MBR", {Partition{0x06, 0, 2000, {}}}, 8000, 0,
       "partition 1: out of range"},
      {"beyond 32-bit sectors", {Partition{0x06, 64, 0xFFFFFFF0u, small}}, 8000, 0,
       "partition 1: out of range"},
      {"bad boot sector",
       {Partition{0x06, 64, 2000, std::vector<uint8_t>(512, 0)},
        Partition{0x04, 3000, 2000, small}},
       8000, 1, "partition 1: boot sector: bytes per sector is 0, not 512, 1024, "
                "2048 or 4096"},
      {"fat32 layout of few clusters", {Partition{0x0C, 64, 2880, fat32}}, 8000, 1,
       "partition 1: a FAT32 volume of only 879 clusters, read as FAT32 as "
       "Linux reads it (Windows would not)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult r = probe(test::partitioned_image(c.parts, c.disk_sectors));
    // The count and the reason are checked together, since a volume can be found while the reason
    // tells of another partition or carries a note.
    EXPECT_EQ(r.volumes.size(), c.volumes);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(Probe, PartitionStartsCountInTheDevicesSectors) {
  class BigSectorStore : public MemoryStore {
   public:
    using MemoryStore::MemoryStore;
    // The only difference from a plain memory store; the probe has to ask the store for this size.
    // Counted in 512-byte sectors, entry 256 would point to byte 131072, where this disk holds no
    // volume.
    uint32_t logical_sector_size() const override { return 4096; }
  };
  // Entry says sector 256: 1 MiB into a device of 4096-byte sectors.
  std::vector<uint8_t> disk = test::partitioned_image({Partition{0x06, 256, 500, {}}},
                                                      6000);
  std::vector<uint8_t> volume = ImageBuilder::fat16(2000, 1, 64).build();
  // The volume is put at 1 MiB by hand, and the entry itself is given no contents, because its
  // start is meant in sectors of 4096 bytes.
  std::copy(volume.begin(), volume.end(), disk.begin() + (1 << 20));
  BigSectorStore store(disk);
  ProbeResult r = probe_volumes(store);
  ASSERT_EQ(r.volumes.size(), 1u) << r.reason;
  EXPECT_EQ(r.volumes[0].offset, 1u << 20);
}

// Starts with a table that is accepted and then spoils one thing at a time.
TEST(PartitionTable, MalformedTableIsNoMbr) {
  std::vector<uint8_t> disk =
      test::partitioned_image({Partition{0x06, 64, 100, {}}}, 200);
  PartitionEntry entries[4];
  EXPECT_TRUE(read_partition_table(disk.data(), entries));
  EXPECT_EQ(entries[0].type, 0x06);
  EXPECT_EQ(entries[0].first_sector, 64u);
  EXPECT_EQ(entries[0].sector_count, 100u);
  // Entries are 16 bytes long, so this is the status byte of the second, unused entry. One bad
  // status refuses the whole table, even though the first entry is still valid.
  disk[0x1BE + 16] = 0x7F;  // a status byte neither 00h nor 80h
  EXPECT_FALSE(read_partition_table(disk.data(), entries));
  // Puts the status right again, so that the damaged 55AAh signature is the only reason for the
  // next refusal.
  disk[0x1BE + 16] = 0;
  disk[0x1FF] = 0;
  EXPECT_FALSE(read_partition_table(disk.data(), entries));
}

}  // namespace
}  // namespace zelk
