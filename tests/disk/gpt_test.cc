// GUID partition tables built byte by byte: the partitions that become
// drives and in which order, the backup header when the primary is damaged,
// and the refusal when both are.

#include "volume/gpt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "volume/undo_file.h"
#include "volume/volume_probe.h"
#include "os/byte_order.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

// Counted in sectors of 512 bytes, 5 MiB in all; gpt_disk converts it when its sectors are larger.
constexpr uint32_t kDiskSectors = 10240;
constexpr uint32_t kEntrySectors = 32;  // 128 entries of 128 bytes

// last is inclusive, as in a GPT entry, and an empty volume leaves the partition's bytes as they
// are.
struct Slot {
  const char* type;
  uint64_t first, last;
  std::vector<uint8_t> volume;
};

// Writes one header at lba, with other as the place of its twin. The entries at entries_lba must
// be complete before the call, because their CRC-32 is taken here.
void write_header(std::vector<uint8_t>& disk, uint64_t lba, uint64_t other,
                  uint64_t entries_lba, uint32_t unit, uint64_t sectors) {
  uint8_t* h = &disk[lba * unit];
  std::memset(h, 0, unit);
  std::memcpy(h, "EFI PART", 8);
  store_le32(h + 8, 0x00010000);
  store_le32(h + 12, 92);
  store_le64(h + 24, lba);
  store_le64(h + 32, other);
  // The entry array is 16384 bytes whatever the sector size: 32 sectors of 512 or 4 of 4096.
  const uint64_t entry_sectors = kEntrySectors * 512 / unit;
  store_le64(h + 40, 2 + entry_sectors);
  // The last usable sector, just below the backup entries. On 10240 sectors it is 10206, with
  // those entries at 10207..10238 and the backup header at 10239.
  store_le64(h + 48, sectors - 2 - entry_sectors);
  store_le64(h + 72, entries_lba);
  store_le32(h + 80, 128);
  store_le32(h + 84, 128);
  store_le32(h + 88, crc32(&disk[entries_lba * unit], kEntrySectors * 512));
  // Must come last: it covers the 92 bytes above, with its own field still zero from the memset.
  store_le32(h + 16, crc32(h, 92));
}

// A protective MBR, both headers and both entry arrays, the volumes copied
// to their partitions; first and last in sectors of `unit` bytes.
std::vector<uint8_t> gpt_disk(const std::vector<Slot>& slots, uint32_t unit = 512) {
  const uint64_t sectors = uint64_t{kDiskSectors} * 512 / unit;
  std::vector<uint8_t> disk =
      test::partitioned_image({test::Partition{0xEE, 1, kDiskSectors - 1, {}}}, kDiskSectors);
  for (size_t i = 0; i < slots.size(); ++i) {
    // The entries start at sector 2, so their byte offset depends on the sector size, while each
    // entry stays 128 bytes.
    uint8_t* e = &disk[2 * unit + i * 128];
    Guid type{};
    EXPECT_TRUE(parse_guid(slots[i].type, type));
    std::memcpy(e, type.data(), 16);
    e[16] = static_cast<uint8_t>(i + 1);  // a unique GUID of sorts
    store_le64(e + 32, slots[i].first);
    store_le64(e + 40, slots[i].last);
    std::copy(slots[i].volume.begin(), slots[i].volume.end(),
              disk.begin() + static_cast<std::ptrdiff_t>(slots[i].first * unit));
  }
  const uint64_t entry_sectors = kEntrySectors * 512 / unit;
  const uint64_t backup_entries = sectors - 1 - entry_sectors;
  // Copied once all entries are written and before either header, so that both arrays are alike
  // and both CRCs match.
  std::memcpy(&disk[backup_entries * unit], &disk[2 * unit], kEntrySectors * 512);
  write_header(disk, 1, sectors - 1, 2, unit, sectors);
  write_header(disk, sectors - 1, 1, backup_entries, unit, sectors);
  return disk;
}

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char* kEfiSystem = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr const char* kReserved = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";

// Only the name and the closing signature are set. The shift at byte 108 is therefore 0, outside
// 9..12, which is the fault that the expected reasons quote.
std::vector<uint8_t> exfat_boot_sector() {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(&s[3], "EXFAT   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// EFI system first on the disk, then Microsoft reserved, a FAT basic data
// partition and an exFAT one.
std::vector<uint8_t> four_partitions() {
  const std::vector<uint8_t> floppy = ImageBuilder::floppy_1440().build();
  // Both floppy partitions are exactly 2880 sectors long, such as 2048..4927, and the entries do
  // not overlap.
  return gpt_disk({{kEfiSystem, 2048, 4927, floppy},
                   {kReserved, 4928, 5183, {}},
                   {kBasicData, 5184, 8063, floppy},
                   {kBasicData, 8064, 10111, exfat_boot_sector()}});
}

ProbeResult probe(std::vector<uint8_t> bytes) {
  MemoryStore store(std::move(bytes));
  return probe_volumes(store);
}

TEST(Gpt, BasicDataThenEfiSystemBecomeDrives) {
  ProbeResult r = probe(four_partitions());
  ASSERT_EQ(r.volumes.size(), 2U) << r.reason;
  // The basic data partition comes first although the EFI one lies lower on the disk and earlier
  // in the table.
  EXPECT_EQ(r.volumes[0].offset, 5184U * 512);
  EXPECT_EQ(r.volumes[1].offset, 2048U * 512);
  EXPECT_FALSE(r.volumes[0].floppy_style);
  EXPECT_EQ(r.volumes[0].layout.total_sectors, 2880U);
  // The reserved partition is passed over without a word; the exFAT one could have been a drive,
  // so its refusal is reported.
  EXPECT_EQ(r.reason, "partition 4: an exFAT volume whose boot region is damaged (exFAT: bytes per sector shift outside 9..12 at byte 108)");
}

// Two entries over the same bytes would be two drives with a FAT each of
// one volume: refused as on an MBR disk, whatever the later one's type.
TEST(Gpt, APartitionOverAnEarlierOneIsRefused) {
  const std::vector<uint8_t> floppy = ImageBuilder::floppy_1440().build();
  // Partition 3 never becomes a drive, yet its sectors count: partition 4 begins at 4928, inside
  // 4900..5000. Partition 4 is reported before 2 because basic data entries are handled ahead of
  // EFI system ones.
  ProbeResult r = probe(gpt_disk({{kBasicData, 2048, 4927, floppy},
                                  {kEfiSystem, 2048, 4927, {}},
                                  {kReserved, 4900, 5000, {}},
                                  {kBasicData, 4928, 7807, {}}}));
  ASSERT_EQ(r.volumes.size(), 1U) << r.reason;
  EXPECT_EQ(r.volumes[0].offset, 2048U * 512);
  EXPECT_EQ(r.reason,
            "partition 4 overlaps partition 3; partition 2 overlaps partition 1");
}

// Below the first usable sector lie the header and the entries: a FAT
// volume there would have a recovery write over the table.
TEST(Gpt, APartitionOverTheTableIsRefused) {
  const std::vector<uint8_t> floppy = ImageBuilder::floppy_1440().build();
  // The entries fill sectors 2..33 and the first usable one is 34, so the partition is a single
  // sector too low. The CRCs are taken after the volume is copied in, which leaves the range as
  // the only ground for refusal.
  ProbeResult r = probe(gpt_disk({{kBasicData, 33, 33 + 2880 - 1, floppy}}));
  EXPECT_TRUE(r.volumes.empty());
  EXPECT_EQ(r.reason,
            "partition 1: out of range; a GPT disk with no FAT or exFAT partition");
}

TEST(Gpt, DamagedPrimaryFallsBackToTheBackup) {
  // Byte 60 lies inside the 92 the header's CRC covers. Byte 200 of the entries is in the second
  // entry's name, where neither type nor range changes and only the CRC can tell.
  const struct {
    const char* name;
    size_t offset;  // byte flipped
    const char* fault;
  } cases[] = {
      {"header", 512 + 60, "header CRC-32 mismatch"},
      {"entries", 2 * 512 + 200, "entries CRC-32 mismatch"},
      {"signature", 512, "no EFI PART signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> disk = four_partitions();
    disk[c.offset] ^= 0x40;
    MemoryStore store(disk);
    GptTable table;
    std::string reason;
    ASSERT_TRUE(read_gpt(store, table, reason)) << reason;
    EXPECT_TRUE(table.from_backup);
    EXPECT_EQ(table.primary_fault, c.fault);
    // The table lists every partition, the reserved one included; choosing which become drives is
    // left to probe_volumes.
    EXPECT_EQ(table.partitions.size(), 4U);
    ProbeResult r = probe(disk);
    EXPECT_EQ(r.volumes.size(), 2U);
    EXPECT_EQ(r.reason, std::string("GPT: primary header: ") + c.fault +
                            "; the backup header is used; partition 4: "
                            "an exFAT volume whose boot region is damaged (exFAT: bytes per sector shift outside 9..12 at byte 108)");
  }
}

TEST(Gpt, BothHeadersDamagedIsRefused) {
  std::vector<uint8_t> disk = four_partitions();
  disk[512 + 60] ^= 1;
  // A byte in the first backup entry. The backup header itself is intact, so its reason names the
  // entries, not the header.
  disk[(kDiskSectors - 1 - kEntrySectors) * 512 + 100] ^= 1;
  ProbeResult r = probe(disk);
  EXPECT_TRUE(r.volumes.empty());
  EXPECT_EQ(r.reason,
            "GPT: primary header: header CRC-32 mismatch; backup header: "
            "entries CRC-32 mismatch");
}

TEST(Gpt, HostileHeadersWithRightCrcs) {
  // Each value would pass the CRC check, so the fields need bounds of their own. Entries at sector
  // 10238, for example, would need 32 sectors where 2 are left.
  const struct {
    const char* name;
    size_t field;
    uint32_t value;
    const char* fault;
  } cases[] = {
      {"huge entry count", 80, 0x7FFFFFFF, "entry count out of range"},
      {"entries past the disk", 72, kDiskSectors - 2, "entries out of the disk"},
      {"entry size 100", 84, 100, "entry size out of range"},
      {"header size 600", 12, 600, "header size out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> disk = four_partitions();
    // Both headers get the same bad value, or the reader would fall back to the good one.
    for (uint64_t lba : {uint64_t{1}, uint64_t{kDiskSectors - 1}}) {
      uint8_t* h = &disk[lba * 512];
      store_le32(h + c.field, c.value);
      // The CRC is defined over the header with this field zero, so the old value must be cleared
      // before the new one is computed.
      store_le32(h + 16, 0);
      store_le32(h + 16, crc32(h, 92));
    }
    ProbeResult r = probe(disk);
    EXPECT_TRUE(r.volumes.empty());
    EXPECT_EQ(r.reason, std::string("GPT: primary header: ") + c.fault +
                            "; backup header: " + c.fault);
  }
}

TEST(Gpt, ImageOfADiskOf4096ByteSectors) {
  // The floppy's 2880 sectors of 512 bytes take 360 of 4096.
  ProbeResult r = probe(gpt_disk(
      {{kBasicData, 256, 615, ImageBuilder::floppy_1440().build()}}, 4096));
  ASSERT_EQ(r.volumes.size(), 1U) << r.reason;
  // The offset is in bytes, and partition sectors are scaled by the disk's own sector size: 256 *
  // 4096 is 1 MiB, not 256 * 512.
  EXPECT_EQ(r.volumes[0].offset, 256U * 4096);
  EXPECT_EQ(r.reason, "");
}

TEST(Gpt, NoFatPartitionIsSaid) {
  ProbeResult r = probe(gpt_disk({{kReserved, 2048, 4095, {}},
                                  {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", 4096, 8191, {}}}));
  EXPECT_TRUE(r.volumes.empty());
  // Neither type is reported on its own; one phrase stands for a table that was read correctly but
  // offered nothing to mount.
  EXPECT_EQ(r.reason, "a GPT disk with no FAT or exFAT partition");
}

// A boot sector that only names itself exFAT: its region's checks say
// what is wrong.
TEST(ExfatDamaged, UnpartitionedAndInAnMbrPartition) {
  // Without a partition table the reason has no "partition 1: " prefix, unlike the MBR case that
  // follows. The sector is padded with zeros to 4096 bytes.
  EXPECT_EQ(probe([] { auto s = exfat_boot_sector(); s.resize(4096); return s; }()).reason,
            "an exFAT volume whose boot region is damaged (exFAT: bytes per sector shift outside 9..12 at byte 108)");
  ProbeResult r = probe(test::partitioned_image(
      {test::Partition{0x07, 2048, 2048, exfat_boot_sector()}}, 8192));
  EXPECT_TRUE(r.volumes.empty());
  EXPECT_EQ(r.reason, "partition 1: an exFAT volume whose boot region is damaged (exFAT: bytes per sector shift outside 9..12 at byte 108)");
}

}  // namespace
}  // namespace zelk
