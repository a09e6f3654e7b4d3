// Opening a drive: finding its parameter block, the FAT image and its
// transfers, the cluster buffers and the memory messages.

#include "volume/drive_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk_fixture.h"

namespace zelk::test {
namespace {

using DriveContextTest = DiskTest;

// Reads every byte as `fill`: a volume of any geometry without its bytes.
class FillStore : public VolumeStore {
 public:
  // The reference is kept, not the value, so a test can change the fill after the volume is
  // mapped. The byte must outlive the reads.
  explicit FillStore(const uint8_t& fill) : fill_(fill) {}
  // The size is far beyond what a test addresses, so no transfer fails for lack of bytes.
  uint64_t size() const override { return uint64_t{1} << 40; }
  bool read_only() const override { return false; }
  int read_at(uint64_t, uint8_t* buffer, size_t length) override {
    std::memset(buffer, fill_, length);
    return 0;
  }
  // Writes are dropped and reported as done; a later read still gives the fill byte.
  int write_at(uint64_t, const uint8_t*, size_t) override { return 0; }
  int flush() override { return 0; }

 private:
  const uint8_t& fill_;
};

// Hand-made parameter blocks, for geometries no image needs to hold.
class ChainPlatform : public FakePlatform {
 public:
  void add(std::initializer_list<DriveParameters> blocks) {
    for (const DriveParameters& p : blocks) {
      drives().map_volume(p, std::make_unique<FillStore>(fill), 0xFFFFFFFF);
    }
  }
  // 0 makes the FAT entries read as free, FFh makes them read as used.
  uint8_t fill = 0;
};

DriveParameters block(uint8_t drive, uint16_t highest,
                      uint16_t sectors_per_fat = 12) {
  DriveParameters p;
  p.drive = drive;
  p.bytes_per_sector = 512;
  // The mask is the number of sectors per cluster less one, so 3 means four sectors, or 2,048
  // bytes.
  p.cluster_mask = 3;
  // With one reserved sector the first FAT copy starts at sector 1 and the second at 1 +
  // sectors_per_fat.
  p.reserved_sectors = 1;
  p.fat_count = 2;
  p.root_entries = 512;
  p.sectors_per_fat = sectors_per_fat;
  p.highest_cluster_number = highest;
  return p;
}

TEST(OpenDrive, FatKindFromTheHighestClusterNumber) {
  struct Case {
    uint16_t highest;
    FatType type;
  };
  for (const Case c :
       {Case{0x0FF5, FatType::Fat12}, Case{0x0FF6, FatType::Fat16},
        Case{0x8000, FatType::Fat16}, Case{0xFFF6, FatType::Fat16},
        Case{2, FatType::Fat12}}) {
    ChainPlatform chain;
    PlatformScope scope(chain);
    chain.add({block(0, c.highest)});
    DriveContext context;
    open_drive(context, chain.drives(), 0);
    EXPECT_EQ(fat_type(context), c.type) << c.highest;
    EXPECT_EQ(context.cluster_bytes, 2048);
    EXPECT_EQ(context.root_entries, 512);
    EXPECT_EQ(highest_cluster_number(context), c.highest);
    EXPECT_EQ(sectors_per_cluster(context), 4);
  }
}

// The FAT is read a 64 KB page at a time, as far as entries are looked at.
TEST(OpenDrive, FatIsReadInPagesWhenNeeded) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  // The FAT of 200 sectors splits into pages of 128 and 72 sectors. With 16-bit entries the first
  // page holds entries 0 to 7FFFh.
  chain.add({block(0, 0xC000, 200)});
  DriveContext context;
  open_drive(context, chain.drives(), 0);
  // Each page with its mirror in the second copy.
  ASSERT_EQ(moves(chain.transfers()), (std::vector<Move>{{false, 1, 128}, {false, 201, 128}}));
  // Entry B000h lies in the second page, which starts at sector 1 + 128 = 129, with its mirror 200
  // sectors further on at 329.
  get_fat_entry(context, 0xB000);
  ASSERT_EQ(moves(chain.transfers()),
            (std::vector<Move>{{false, 1, 128}, {false, 201, 128},
                               {false, 129, 72}, {false, 329, 72}}));
  // Entry 5 is in the page read on opening, so the count of transfers must not grow.
  get_fat_entry(context, 5);
  EXPECT_EQ(chain.transfers().size(), 4u);
}

// A scan for a free entry reads the pages it passes over from the active
// copy alone; the mirror follows when an entry of the page is looked at.
TEST(OpenDrive, AScanPassesOverPagesWithoutTheirMirrors) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  chain.add({block(0, 0xC000, 200)});
  // This must be set before the drive is opened, since opening already reads the first page.
  chain.fill = 0xFF;  // no free entry
  DriveContext context;
  open_drive(context, chain.drives(), 0);
  // The scan starts at the first entry of the second page and finds nothing free. It then gives
  // the highest cluster number plus one, so a caller must test for that value before using it as a
  // cluster.
  EXPECT_EQ(context.fat->next_zero(0x8000), 0xC001u);
  ASSERT_EQ(moves(chain.transfers()),
            (std::vector<Move>{{false, 1, 128}, {false, 201, 128},
                               {false, 129, 72}}));
  // Looking at one entry of the page now fetches the mirror that the scan left out.
  get_fat_entry(context, 0xB000);
  EXPECT_EQ(moves(chain.transfers()).back(), (Move{false, 329, 72}));
}

TEST(OpenDrive, WalksTheWholeChainForTheDrive) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  // Drive 2 is missing on purpose: blocks must be found by their drive number, not by their
  // position, and drive 3 is the third block.
  chain.add({block(0, 100), block(1, 200), block(3, 300)});
  DriveContext context;
  open_drive(context, chain.drives(), 3);
  EXPECT_EQ(context.drive, 3);
  EXPECT_EQ(context.params->highest_cluster_number, 300u);
  EXPECT_EQ(find_drive_parameters(chain.drives(), 1).highest_cluster_number,
            200u);
}

TEST(OpenDrive, RefusesClustersAbove64Kb) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  DriveParameters huge = block(0, 100);
  huge.cluster_mask = 255;  // 256 sectors of 512 bytes
  chain.add({huge});
  DriveContext context;
  std::string said;
  try {
    open_drive(context, chain.drives(), 0);
    FAIL();
  } catch (const VolumeFailure& e) {
    EXPECT_EQ(e.status, 1);
    said = volume_message(e.volume);
  }
  EXPECT_EQ(chain.console_text() + said,
            "zelk: clusters of 131072 bytes are not supported\n");
}

TEST_F(DriveContextTest, DriveNotFound) {
  std::string message;
  // No drive at all, and a drive letter after the last one.
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, fake.drives(), 0);
                },
                message),
            1);
  EXPECT_EQ(message, "drive not found.\n");
  // Now A: exists, so the next call shows that a number past the last drive is refused and does
  // not fall back to another one.
  add(ImageBuilder::floppy_1440());
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, fake.drives(), 1);
                },
                message),
            1);
  EXPECT_EQ(message, "drive not found.\n");
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  // A negative number must end in the same message instead of being used as an
                  // index.
                  open_drive(c, fake.drives(), -1);
                },
                message),
            1);
  EXPECT_EQ(message, "drive not found.\n");
}

TEST_F(DriveContextTest, OpensAFloppy) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  image.chain({2, 3, 4});
  add(image);
  RecoveryContext context;
  open_drive_with_buffers(context, fake.drives(), 0);
  EXPECT_EQ(fat_type(context), FatType::Fat12);
  EXPECT_EQ(context.cluster_bytes, 512u);
  EXPECT_EQ(context.view_column, 0);
  EXPECT_EQ(context.view_lead_byte, 0);
  ASSERT_NE(context.current_buffer, nullptr);
  ASSERT_NE(context.previous_buffer, nullptr);
  EXPECT_EQ(get_fat_entry(context, 2), 3u);
  EXPECT_EQ(get_fat_entry(context, 4), kEndOfChain);
  // The list is compared after the entries were looked at: opening read both copies of nine
  // sectors whole, and the lookups added nothing.
  EXPECT_EQ(moves(fake.transfers()),
            (std::vector<Move>{{false, 1, 9}, {false, 10, 9}}));
  close_drive(context);
  // Closing sets the pointers to null, so a use after it cannot reach the old buffers.
  EXPECT_EQ(context.fat, nullptr);
  EXPECT_EQ(context.current_buffer, nullptr);
  EXPECT_EQ(context.previous_buffer, nullptr);
}

// Only the sectors that changed are written, to every copy; a discard
// gives the disk's values back without reading again.
TEST_F(DriveContextTest, ChangedSectorsGoToEveryCopy) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  image.chain({2, 3});
  add(image);
  DriveContext context;
  open_drive(context, fake.drives(), 0);

  set_fat_entry(context, 3, 4);
  set_fat_entry(context, 4, kEndOfChain);
  set_fat_entry(context, 400, kEndOfChain);  // FAT sector 2 of 9
  // The numbers count from the start of the FAT. A 12-bit entry n starts at byte n * 3 / 2:
  // entries 3 and 4 lie in sector 0, entry 400 at byte 600 in sector 1.
  EXPECT_EQ(context.fat->changed_sectors(), (std::vector<uint32_t>{0, 1}));
  size_t start = fake.transfers().size();
  ASSERT_EQ(context.fat->write_changes(), kTransferOk);
  // Neighbouring changed sectors are joined into one transfer for each copy, the first copy before
  // the second.
  EXPECT_EQ(moves(transfers_since(start)),
            (std::vector<Move>{{true, 1, 2}, {true, 10, 2}}));
  const std::vector<uint8_t>& disk = fake.image();
  // Compares sectors 1 to 9 with 10 to 18, byte for byte.
  EXPECT_TRUE(std::equal(disk.begin() + 512, disk.begin() + 10 * 512,
                         disk.begin() + 10 * 512));
  // A second context reads the disk afresh, so these values cannot come from the memory of the
  // first.
  DriveContext reopened;
  open_drive(reopened, fake.drives(), 0);
  EXPECT_EQ(get_fat_entry(reopened, 3), 4u);
  EXPECT_EQ(get_fat_entry(reopened, 4), kEndOfChain);
  EXPECT_EQ(get_fat_entry(reopened, 400), kEndOfChain);

  set_fat_entry(context, 4, 5);
  set_fat_entry(context, 100, 7);
  start = fake.transfers().size();
  discard_fat_changes(context);
  EXPECT_TRUE(transfers_since(start).empty());
  // Entry 4 was 0 when the drive was opened and got its end mark from the write above. The discard
  // must go back to what was last written, not to what was first read.
  EXPECT_EQ(get_fat_entry(context, 4), kEndOfChain);
  EXPECT_EQ(get_fat_entry(context, 100), 0u);
}

// Before a write, each changed sector of every copy is compared with what
// was read: a change to the second copy alone is seen too.
TEST_F(DriveContextTest, CheckSeesAChangeToAnyCopy) {
  add(ImageBuilder::floppy_1440());
  for (uint32_t copy : {0u, 1u}) {
    DriveContext context;
    open_drive(context, fake.drives(), 0);
    set_fat_entry(context, 2, kEndOfChain);
    // Starting from false shows that the call itself sets the flag.
    bool same = false;
    ASSERT_EQ(context.fat->check_unchanged(same), kTransferOk);
    EXPECT_TRUE(same);
    // Byte 200 is far from entry 2, which starts at byte 3, but in the same sector: the check
    // compares whole sectors, not just the changed entries.
    fake.image()[(1 + 9 * copy) * 512 + 200] ^= 0x5A;  // another writer
    // The return value tells only whether the reads worked. A difference is reported through
    // `same`, so a caller has to look at both.
    ASSERT_EQ(context.fat->check_unchanged(same), kTransferOk);
    EXPECT_FALSE(same) << "copy " << copy;
    // The same XOR again restores the byte, so the next round starts from equal copies.
    fake.image()[(1 + 9 * copy) * 512 + 200] ^= 0x5A;
    close_drive(context);
  }
}

// The check reads each run of adjacent changed sectors of each copy in one
// transfer, not sector by sector.
TEST_F(DriveContextTest, CheckReadsEachChangedRunInOneTransfer) {
  add(ImageBuilder::floppy_1440());
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  for (Cluster n : {2u, 400u, 700u, 1100u, 1400u, 2500u}) {
    set_fat_entry(context, n, kEndOfChain);
  }
  ASSERT_EQ(context.fat->changed_sectors(),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 7}));
  const size_t start = fake.transfers().size();
  bool same = false;
  ASSERT_EQ(context.fat->check_unchanged(same), kTransferOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(moves(transfers_since(start)),
            (std::vector<Move>{{false, 1, 5}, {false, 10, 5}, {false, 8, 1},
                               {false, 17, 1}}));
  close_drive(context);
}

TEST_F(DriveContextTest, FatTransferFailures) {
  add(ImageBuilder::floppy_1440());
  std::string message;

  fake.fail_sector(false, 0, 5, 2);
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, fake.drives(), 0);
                },
                message),
            1);
  EXPECT_EQ(message, "read fat: Drive is not ready\n");

  FakePlatform second;
  PlatformScope inner(second);
  ASSERT_EQ(second.add_image(ImageBuilder::floppy_1440().build()), 1);
  DriveContext context;
  open_drive(context, second.drives(), 0);
  set_fat_entry(context, 2, kEndOfChain);
  second.fail_sector(true, 0, 10, kWriteProtected);  // the second copy
  EXPECT_EQ(context.fat->write_changes(), kWriteProtected);
  // The first copy stays written.
  EXPECT_EQ(second.image()[512 + 3], 0xFF);
  EXPECT_EQ(second.image()[10 * 512 + 3], 0x00);
}

TEST_F(DriveContextTest, NoMemoryForAClusterBufferShowsTheProbe) {
  // 32 KB clusters over a small FAT.
  add(ImageBuilder::fat16(8192, 64, 512));
  // A cluster of 64 sectors takes 32,768 bytes, 8000h in the message. The smaller blocks for the
  // FAT are still granted, so the failure falls on a cluster buffer.
  fake.refuse_allocations_from(32768);
  fake.set_probe_address(0x0ABC1234);
  std::string message;
  EXPECT_EQ(exit_status(
                [&] {
                  RecoveryContext c;
                  open_drive_with_buffers(c, fake.drives(), 0);
                },
                message),
            1);
  EXPECT_EQ(message,
            "zelk: Insufficient Memory.(farmalloc 0ABC:1234 + 8000)\n");
}

// The set keeps its members as runs: whatever order they come in, joining
// runs from either side or filling the gap between two, it holds exactly
// what went in.
TEST(ClusterSet, HoldsExactlyWhatWentInWhateverTheOrder) {
  const std::vector<std::vector<Cluster>> orders = {
      {5, 6, 7, 9, 10},             // runs grow upwards
      {10, 9, 7, 6, 5},             // and downwards
      {5, 7, 6},                    // a gap filled joins two runs
      {2, 4, 6, 8, 3, 7, 5},        // many gaps filled
      {7, 7, 6, 6, 8, 8},           // members repeated
      {0, 1, 0xFFFFFFFE, 0xFFFFFFFF},  // the ends of the range
      {100, 3, 50, 4, 51, 2, 99},
  };
  for (const auto& order : orders) {
    ClusterSet set;
    std::vector<Cluster> in;
    for (Cluster n : order) {
      set.insert(n);
      in.push_back(n);
      for (uint64_t probe = 0; probe <= 110; ++probe) {
        const auto c = static_cast<Cluster>(probe);
        EXPECT_EQ(set.contains(c), std::count(in.begin(), in.end(), c) > 0)
            << "cluster " << c << " after inserting " << n;
      }
      for (Cluster c : {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        EXPECT_EQ(set.contains(c), std::count(in.begin(), in.end(), c) > 0);
      }
    }
    EXPECT_FALSE(set.empty());
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(order[0]));
  }
}

TEST_F(DriveContextTest, FarAllocMessageTable) {
  struct Case {
    uintptr_t probe;
    uint32_t size;
    const char* expected;
  };
  const Case cases[] = {
      {0x12345678, 0x12345,
       "zelk: Insufficient Memory.(farmalloc 1234:5678 + 2345)\n"},
      {0, 0xFFFF, "zelk: Insufficient Memory.(farmalloc 0000:0000 + FFFF)\n"},
      {0xFFFF0000, 0x10000,
       "zelk: Insufficient Memory.(farmalloc FFFF:0000 + 0000)\n"},
  };
  fake.refuse_allocations_from(1);
  // The probe address is shown as segment and offset, its upper and lower 16 bits. The size is cut
  // to 16 bits too, so 12345h appears as 2345 and 10000h as 0000.
  for (const Case& c : cases) {
    fake.set_probe_address(c.probe);
    std::string message;
    EXPECT_EQ(exit_status([&] { far_alloc_or_exit(c.size); }, message), 1);
    EXPECT_EQ(message, c.expected);
  }
  // The refusal belongs to `fake`; a platform without a limit, made current here, grants the
  // block.
  FakePlatform roomy;
  PlatformScope inner(roomy);
  EXPECT_NE(far_alloc_or_exit(100), nullptr);
}

}  // namespace
}  // namespace zelk::test
