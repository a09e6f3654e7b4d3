// Opening a drive: finding its parameter block, the FAT image and its
// transfers, the cluster buffers and the memory messages.

#include "disk/drive_context.h"

#include <cstring>

#include "disk_fixture.h"

namespace zelk::test {
namespace {

using DriveContextTest = DiskTest;

// Serves a hand-made chain of parameter blocks and reads every sector as
// its own number's low byte, for geometries no image needs to hold.
class ChainPlatform : public FakePlatform {
 public:
  std::vector<DriveParameters> blocks;
  const DriveParameters* get_list_of_lists() override {
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
      blocks[i].next = &blocks[i + 1];
    return blocks.empty() ? nullptr : &blocks[0];
  }
  int absolute_read(int drive, uint8_t* buffer, uint32_t first_sector,
                    uint32_t count) override {
    reads.push_back({false, drive, first_sector, count, kTransferOk});
    std::memset(buffer, 0, static_cast<size_t>(count) * 512);
    return kTransferOk;
  }
  std::vector<Transfer> reads;
};

DriveParameters block(uint8_t drive, uint16_t highest,
                      uint16_t sectors_per_fat = 12) {
  DriveParameters p;
  p.drive = drive;
  p.bytes_per_sector = 512;
  p.cluster_mask = 3;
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
    uint16_t is_fat16;
  };
  for (const Case c : {Case{0x0FF6, 0}, Case{0x0FF7, 1}, Case{0x8000, 1},
                       Case{0xFFF6, 1}, Case{2, 0}}) {
    ChainPlatform chain;
    PlatformScope scope(chain);
    chain.blocks = {block(0, c.highest)};
    DriveContext context;
    open_drive(context, 0);
    EXPECT_EQ(context.is_fat16, c.is_fat16) << c.highest;
    EXPECT_EQ(context.cluster_bytes, 2048);
    EXPECT_EQ(context.root_entries, 512);
    EXPECT_EQ(highest_cluster_number(context), c.highest);
    EXPECT_EQ(sectors_per_cluster(context), 4);
  }
}

TEST(OpenDrive, FatBeyond64KbIsReadInOneTransfer) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  chain.blocks = {block(0, 0xC000, 200)};
  DriveContext context;
  open_drive(context, 0);
  EXPECT_EQ(context.fat_bytes, 200u * 512);
  ASSERT_EQ(chain.reads.size(), 1u);
  EXPECT_EQ(chain.reads[0].first_sector, 1u);
  EXPECT_EQ(chain.reads[0].count, 200u);
}

TEST(OpenDrive, WalksTheWholeChainForTheDrive) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  chain.blocks = {block(0, 100), block(1, 200), block(3, 300)};
  DriveContext context;
  open_drive(context, 3);
  EXPECT_EQ(context.drive, 3);
  EXPECT_EQ(context.params, &chain.blocks[2]);
  EXPECT_EQ(&find_drive_parameters(1), &chain.blocks[1]);
}

TEST(OpenDrive, RefusesClustersOf64Kb) {
  ChainPlatform chain;
  PlatformScope scope(chain);
  chain.blocks = {block(0, 100)};
  chain.blocks[0].cluster_mask = 127;  // 128 sectors of 512 bytes
  DriveContext context;
  try {
    open_drive(context, 0);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(chain.console_text(),
            "zelk: clusters of 65536 bytes are not supported\n");
}

TEST_F(DriveContextTest, DriveNotFound) {
  std::string message;
  // No drive at all, and a drive letter after the last one.
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, 0);
                },
                message),
            1);
  EXPECT_EQ(message, "drive not found.\n");
  add(ImageBuilder::floppy_1440());
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, 1);
                },
                message),
            1);
  EXPECT_EQ(message, "drive not found.\n");
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, -1);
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
  open_drive_with_buffers(context, 0);
  EXPECT_EQ(context.is_fat16, 0);
  EXPECT_EQ(context.cluster_bytes, 512);
  EXPECT_EQ(context.fat_bytes, 9u * 512);
  EXPECT_EQ(context.view_column, 0);
  EXPECT_EQ(context.view_lead_byte, 0);
  ASSERT_NE(context.current_buffer, nullptr);
  ASSERT_NE(context.previous_buffer, nullptr);
  EXPECT_EQ(get_fat_entry(context, 2), 3);
  EXPECT_EQ(get_fat_entry(context, 4), kEndOfChain);
  EXPECT_EQ(moves(fake.transfers()), (std::vector<Move>{{false, 1, 9}}));
  close_drive(context);
  EXPECT_EQ(context.fat_image, nullptr);
  EXPECT_EQ(context.current_buffer, nullptr);
  EXPECT_EQ(context.previous_buffer, nullptr);
}

TEST_F(DriveContextTest, WriteFatWritesEveryCopyAndReadFatOnlyTheFirst) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  image.chain({2, 3});
  add(image);
  DriveContext context;
  open_drive(context, 0);

  set_fat_entry(context, 3, 4);
  set_fat_entry(context, 4, kEndOfChain);
  size_t start = fake.transfers().size();
  write_fat(context);
  EXPECT_EQ(moves(transfers_since(start)),
            (std::vector<Move>{{true, 1, 9}, {true, 10, 9}}));
  const std::vector<uint8_t>& disk = fake.image();
  for (uint32_t copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(std::memcmp(disk.data() + (1 + 9 * copy) * 512,
                          context.fat_image.get(), 9 * 512),
              0)
        << "copy " << copy;
  }

  // Changes in memory are discarded by reading the first copy again.
  set_fat_entry(context, 4, 5);
  set_fat_entry(context, 100, 7);
  start = fake.transfers().size();
  read_fat(context);
  EXPECT_EQ(moves(transfers_since(start)), (std::vector<Move>{{false, 1, 9}}));
  EXPECT_EQ(get_fat_entry(context, 4), kEndOfChain);
  EXPECT_EQ(get_fat_entry(context, 100), 0);
}

TEST_F(DriveContextTest, FatTransferFailures) {
  add(ImageBuilder::floppy_1440());
  std::string message;

  fake.fail_sector(false, 0, 5, 2);
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, 0);
                },
                message),
            1);
  EXPECT_EQ(message, "read fat: Drive is not ready\n");

  FakePlatform second;
  PlatformScope inner(second);
  ASSERT_EQ(second.add_image(ImageBuilder::floppy_1440().build()), 1);
  DriveContext context;
  open_drive(context, 0);
  set_fat_entry(context, 2, kEndOfChain);
  second.fail_sector(true, 0, 10, 0);  // the second copy
  try {
    write_fat(context);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(second.console_text(), "write fat: Disk is write protected\n");
  // The first copy stays written.
  EXPECT_EQ(second.image()[512 + 3], 0xFF);
  EXPECT_EQ(second.image()[10 * 512 + 3], 0x00);
}

TEST_F(DriveContextTest, NoMemoryForTheFat) {
  add(ImageBuilder::floppy_1440());
  fake.refuse_allocations_from(9 * 512);
  std::string message;
  EXPECT_EQ(exit_status(
                [&] {
                  DriveContext c;
                  open_drive(c, 0);
                },
                message),
            1);
  EXPECT_EQ(message, "Error: no memory to read file allocation table\n");
}

TEST_F(DriveContextTest, NoMemoryForAClusterBufferShowsTheProbe) {
  // 32 KB clusters over a small FAT.
  add(ImageBuilder::fat16(8192, 64, 512));
  fake.refuse_allocations_from(32768);
  fake.set_probe_address(0x0ABC1234);
  std::string message;
  EXPECT_EQ(exit_status(
                [&] {
                  RecoveryContext c;
                  open_drive_with_buffers(c, 0);
                },
                message),
            1);
  EXPECT_EQ(message,
            "zelk: Insufficient Memory.(farmalloc 0ABC:1234 + 8000)\n");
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
  for (const Case& c : cases) {
    fake.set_probe_address(c.probe);
    std::string message;
    EXPECT_EQ(exit_status([&] { far_alloc_or_exit(c.size); }, message), 1);
    EXPECT_EQ(message, c.expected);
  }
  FakePlatform roomy;
  PlatformScope inner(roomy);
  EXPECT_NE(far_alloc_or_exit(100), nullptr);
}

}  // namespace
}  // namespace zelk::test
