// Drive letters, the parameter chain, and the bounds and codes of sector
// transfers over the shared drive map.

#include "volume/drive_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/image_builder.h"

namespace zelk {
namespace {

using test::Geometry;
using test::ImageBuilder;
using test::Partition;

// 200 sectors, taken as 512 bytes each by the tests that index this image; byte 512 is then the
// first byte of sector 1 and holds 0xF0.
std::vector<uint8_t> small_floppy() {
  Geometry g;
  g.total_sectors = 200;
  g.root_entries = 16;
  return ImageBuilder(g).build();
}

// The partitions take sectors 64..2063 and 2100..4099 of 4200, so a gap follows the first and the
// disk goes on past both. Both hold the same volume bytes, so a test that must tell them apart has
// to plant a byte of its own.
std::vector<uint8_t> two_partition_disk() {
  std::vector<uint8_t> volume = ImageBuilder::fat16(2000, 1, 64).build();
  return test::partitioned_image(
      {Partition{0x06, 64, 2000, volume}, Partition{0x06, 2100, 2000, volume}}, 4200);
}

// Returns how many drives the store gave, and drops the reason. Tests that check the reason call
// map.add themselves.
int add(DriveMap& map, std::vector<uint8_t> bytes) {
  std::string reason;
  return map.add(std::make_unique<MemoryStore>(std::move(bytes)), reason);
}

// A drive counts as present when parameters() is not null, so the string shows gaps as well as
// order: "CD" means that A: and B: are unmapped.
std::string chain_letters(const DriveMap& map) {
  std::string letters;
  for (int drive = 0; drive < 26; ++drive) {
    if (map.parameters(drive) != nullptr) letters += static_cast<char>('A' + drive);
  }
  return letters;
}

TEST(DriveMap, FloppiesTakeAAndBFirst) {
  DriveMap map;
  EXPECT_EQ(chain_letters(map), "");
  // The count has a floor of 5: it stays at 5 with no drive or with five, and first moves when a
  // sixth letter, F:, is given out below.
  EXPECT_EQ(map.count_logical_drives(), 5);
  // Zero is also the number of A:, so this result alone does not say that a drive is mapped.
  EXPECT_EQ(map.first_mapped_drive(), 0);

  EXPECT_EQ(add(map, two_partition_disk()), 2);  // C: D:
  EXPECT_EQ(add(map, small_floppy()), 1);        // A:
  EXPECT_EQ(add(map, small_floppy()), 1);        // B:
  EXPECT_EQ(add(map, small_floppy()), 1);        // E:, A: and B: are taken
  EXPECT_EQ(chain_letters(map), "ABCDE");
  // A: and B: are mapped by now, yet the answer is C:, which was also the first drive added.
  EXPECT_EQ(map.first_mapped_drive(), 2);
  EXPECT_EQ(map.count_logical_drives(), 5);
  // One bit for each drive, A: in bit 0: five drives give 0x1F.
  EXPECT_EQ(map.mapped_drives(), 0x1Fu);
  EXPECT_EQ(add(map, small_floppy()), 1);
  EXPECT_EQ(map.count_logical_drives(), 6);
}

TEST(DriveMap, LoneHardDiskVolumeIsC) {
  DriveMap map;
  EXPECT_EQ(add(map, two_partition_disk()), 2);
  EXPECT_EQ(chain_letters(map), "CD");
  EXPECT_FALSE(map.mapped(0));
  EXPECT_EQ(map.count_logical_drives(), 5);
  // 4 + 12 + 4 = 20, counted from the start of the volume. The 64 sectors ahead of the partition
  // are not part of it.
  EXPECT_EQ(map.parameters(2)->first_data_sector, 4u + 2 * 6 + 4);
}

TEST(DriveMap, RunsOutOfLetters) {
  DriveMap map;
  for (int i = 0; i < 26; ++i) ASSERT_EQ(add(map, small_floppy()), 1);
  std::string reason;
  EXPECT_EQ(map.add(std::make_unique<MemoryStore>(small_floppy()), reason), 0);
  EXPECT_EQ(reason, "no drive letter left");
  EXPECT_EQ(map.count_logical_drives(), 26);
  // The 27th store gets no letter but is still kept, so store numbers and drive numbers need not
  // agree.
  EXPECT_EQ(map.store_count(), 27u);
}

TEST(DriveMap, StoreWithoutVolumeIsKeptButMapsNothing) {
  DriveMap map;
  std::string reason;
  // 4096 zero bytes hold no volume. The result is 0 with a reason, not a failure that drops the
  // store.
  EXPECT_EQ(map.add(std::make_unique<MemoryStore>(std::vector<uint8_t>(4096)), reason),
            0);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(map.store_count(), 1u);
  EXPECT_EQ(chain_letters(map), "");
}

// Reads and writes the bytes of a vector; every call fails with its errno
// when one is set.
class FailingStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  int read_at(uint64_t offset, uint8_t* buffer, size_t length) override {
    return read_error ? read_error : MemoryStore::read_at(offset, buffer, length);
  }
  int write_at(uint64_t offset, const uint8_t* buffer, size_t length) override {
    return write_error ? write_error : MemoryStore::write_at(offset, buffer, length);
  }
  int flush() override { return flush_error; }
  // All three start at 0, so the store behaves normally while map.add probes it; a test sets them
  // afterwards through a pointer it kept.
  int read_error = 0;
  int write_error = 0;
  int flush_error = 0;
};

TEST(DriveMap, TransfersStayInsideTheVolume) {
  DriveMap map;
  std::vector<uint8_t> disk = two_partition_disk();
  disk[2100 * 512 + 1999 * 512] = 0x5A;  // last sector of D:
  add(map, disk);
  // A reference to the bytes the map's store works on, so writes through the map show up here. The
  // cast is unchecked and relies on add() having made a MemoryStore.
  auto& bytes = static_cast<MemoryStore&>(map.store(0)).bytes();
  std::vector<uint8_t> buffer(4 * 512, 0xEE);

  EXPECT_EQ(map.read(3, buffer.data(), 1999, 1), kTransferOk);
  EXPECT_EQ(buffer[0], 0x5A);
  // C: ends where the disk goes on: its sector 2000 is not its own.
  EXPECT_EQ(map.read(2, buffer.data(), 2000, 1), kSectorNotFound);
  // Sectors 1998..2000: one past the end is enough to refuse the whole transfer, not just its
  // tail.
  EXPECT_EQ(map.read(2, buffer.data(), 1998, 3), kSectorNotFound);
  EXPECT_EQ(map.write(2, buffer.data(), 1999, 2), kSectorNotFound);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1 and would pass for a sector inside the volume.
  EXPECT_EQ(map.read(2, buffer.data(), 0xFFFFFFFFu, 2), kSectorNotFound);
  EXPECT_EQ(map.read(0, buffer.data(), 0, 1), kNoSuchDrive);
  // A count of zero succeeds.
  EXPECT_EQ(map.read(2, buffer.data(), 5, 0), kTransferOk);

  std::vector<uint8_t> data(2 * 512, 0xA5);
  EXPECT_EQ(map.write(3, data.data(), 100, 2), kTransferOk);
  EXPECT_EQ(bytes[(2100 + 100) * 512], 0xA5);
  // Sectors 100 and 101 of D: are disk sectors 2200 and 2201. This is the last byte of the second,
  // the next line checks the first byte after it, and the one after that checks the same sector
  // number on C:.
  EXPECT_EQ(bytes[(2100 + 102) * 512 - 1], 0xA5);
  EXPECT_EQ(bytes[(2100 + 102) * 512], 0x00);
  EXPECT_EQ(bytes[(64 + 100) * 512], 0x00);
}

TEST(DriveMap, TruncatedImageEndsWithSectorNotFound) {
  std::vector<uint8_t> image = ImageBuilder::floppy_1440().build();
  // Sectors 0..99 are whole and sector 100 has only 100 of its bytes. The volume still maps,
  // because its boot sector is intact.
  image.resize(100 * 512 + 100);
  DriveMap map;
  ASSERT_EQ(add(map, image), 1);
  std::vector<uint8_t> buffer(2 * 512);
  EXPECT_EQ(map.read(0, buffer.data(), 99, 1), kTransferOk);
  EXPECT_EQ(map.read(0, buffer.data(), 99, 2), kSectorNotFound);
  EXPECT_EQ(map.write(0, buffer.data(), 100, 1), kSectorNotFound);
  // The refused write has not grown the image to make room for sector 100.
  EXPECT_EQ(map.store(0).size(), 100u * 512 + 100);
}

TEST(DriveMap, SectorsOfTheVolumesOwnSize) {
  Geometry g;
  g.bytes_per_sector = 2048;
  g.total_sectors = 300;
  g.root_entries = 64;
  std::vector<uint8_t> image = ImageBuilder(g).build();
  // Sector 7 starts at byte 14336 here; counted in units of 512 the read would land on byte 3584
  // instead.
  image[7 * 2048] = 0x77;
  DriveMap map;
  ASSERT_EQ(add(map, image), 1);
  std::vector<uint8_t> buffer(2048);
  EXPECT_EQ(map.read(0, buffer.data(), 7, 1), kTransferOk);
  EXPECT_EQ(buffer[0], 0x77);
  EXPECT_EQ(map.read(0, buffer.data(), 300, 1), kSectorNotFound);
}

// A 3 TiB exFAT volume: sectors past 2^32 reach their own bytes, not the
// ones 2 TiB lower, and the end still bounds every transfer.
TEST(DriveMap, SectorsPastTheFirstTwoTebibytes) {
  // Holds no data: it claims 3 TiB and records the offset of each call, so the test can see which
  // bytes a transfer would reach.
  struct Huge : VolumeStore {
    uint64_t size() const override { return uint64_t{3} << 40; }
    bool read_only() const override { return false; }
    int read_at(uint64_t offset, uint8_t*, size_t) override {
      offsets.push_back(offset);
      return 0;
    }
    int write_at(uint64_t offset, const uint8_t*, size_t) override {
      offsets.push_back(offset);
      return 0;
    }
    int flush() override { return 0; }
    std::vector<uint64_t> offsets;
  };
  struct Seen : TransferObserver {
    int before(Kind, int, Sector first, uint32_t) override {
      firsts.push_back(first);
      return kTransferOk;
    }
    void after(Kind, int, Sector, uint32_t, int) override {}
    std::vector<Sector> firsts;
  };
  auto store = std::make_unique<Huge>();
  // Moving the unique_ptr into the map leaves the object where it is, so this reference stays good
  // for as long as the map keeps the store.
  Huge& huge = *store;
  DriveParameters params;
  params.exfat = true;
  params.bytes_per_sector = 512;
  // 3 * 2^31 sectors of 512 bytes make 3 * 2^40 bytes, the size Huge reports.
  const Sector total = Sector{3} << 31;
  DriveMap map;
  Seen seen;
  map.set_observer(&seen);
  map.map_volume(params, std::move(store), total);
  EXPECT_EQ(map.volume_bytes(0), uint64_t{3} << 40);
  std::vector<uint8_t> buffer(2 * 512);
  const Sector past = (Sector{1} << 32) + 5;
  EXPECT_EQ(map.read(0, buffer.data(), past, 2), kTransferOk);
  EXPECT_EQ(map.write(0, buffer.data(), total - 2, 2), kTransferOk);
  EXPECT_EQ(map.read(0, buffer.data(), total - 1, 2), kSectorNotFound);
  EXPECT_EQ(map.read(0, buffer.data(), total, 1), kSectorNotFound);
  // Even in 64 bits ~0 + 2 wraps to 1, so a bound check that adds first and compares later would
  // let this through.
  EXPECT_EQ(map.read(0, buffer.data(), ~Sector{0}, 2), kSectorNotFound);
  // Two offsets for five calls: a transfer refused by the bounds never reaches the store.
  EXPECT_EQ(huge.offsets, (std::vector<uint64_t>{past * 512, (total - 2) * 512}));
  // The observer, by contrast, hears of all five, so before() runs ahead of the bounds check.
  EXPECT_EQ(seen.firsts,
            (std::vector<Sector>{past, total - 2, total - 1, total, ~Sector{0}}));
}

TEST(DriveMap, StoreFailuresBecomeDiskErrorCodes) {
  struct Case {
    int read_error, write_error, flush_error;
    bool read_only;
    int read_code, write_code, flush_code;
  };
  // EROFS, EACCES, EPERM and EBADF on a write become kWriteProtected, as does a read-only store
  // with no errno set; EIO and ENOSPC become kWriteFault. A failed flush is a write fault too.
  const Case cases[] = {
      {0, 0, 0, false, kTransferOk, kTransferOk, kTransferOk},
      {0, 0, 0, true, kTransferOk, kWriteProtected, kTransferOk},
      {EIO, EROFS, EIO, false, kReadFault, kWriteProtected, kWriteFault},
      {EIO, EACCES, 0, false, kReadFault, kWriteProtected, kTransferOk},
      {EIO, EPERM, 0, false, kReadFault, kWriteProtected, kTransferOk},
      {EIO, EBADF, 0, false, kReadFault, kWriteProtected, kTransferOk},
      {EIO, EIO, 0, false, kReadFault, kWriteFault, kTransferOk},
      {EIO, ENOSPC, ENOSPC, false, kReadFault, kWriteFault, kWriteFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.read_error << " " << c.write_error << " "
                                    << c.read_only);
    DriveMap map;
    auto store = std::make_unique<FailingStore>(small_floppy());
    FailingStore* raw = store.get();
    std::string reason;
    ASSERT_EQ(map.add(std::move(store), reason), 1);
    // Set only after add() has read the image; a read error before that would keep the volume from
    // being recognised.
    raw->read_error = c.read_error;
    raw->write_error = c.write_error;
    raw->flush_error = c.flush_error;
    raw->set_read_only(c.read_only);
    std::vector<uint8_t> buffer(512, 0x11);
    EXPECT_EQ(map.read(0, buffer.data(), 1, 1), c.read_code);
    EXPECT_EQ(map.write(0, buffer.data(), 1, 1), c.write_code);
    EXPECT_EQ(map.flush_all(), c.flush_code);
    if (c.write_code != kTransferOk) {
      // Byte 512 opens sector 1, the one written to; it must still hold the image's 0xF0.
      EXPECT_EQ(raw->bytes()[512], 0xF0);
    }
  }
}

}  // namespace
}  // namespace zelk
