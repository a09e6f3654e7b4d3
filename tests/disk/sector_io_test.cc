// The root directory region and clusters as sector transfers, and the disk
// error messages.

#include "volume/sector_io.h"

#include <cstring>

#include "disk_fixture.h"
#include "dialog/volume_messages.h"
#include "os/byte_order.h"

namespace zelk::test {
namespace {

using SectorIo = DiskTest;

// Codes from 13 up read as "Irregal error code", except 15, which has a text of its own. Below 13,
// the codes without a text of their own (3, 5, 9 and 12) read as "Internal error code". Each text
// is compared whole, its newline included.
TEST(DiskErrorText, Table) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {kWriteProtected, "Disk is write protected\n"},
      {1, "Drive does not exist\n"},
      {2, "Drive is not ready\n"},      {3, "Internal error code 3\n"},
      {4, "CRC error occured\n"},       {5, "Internal error code 5\n"},
      {6, "Seek error occured\n"},      {7, "Media is wrong\n"},
      {8, "Sectors cannot be found\n"}, {9, "Internal error code 9\n"},
      {10, "Error on writing\n"},       {11, "Error on reading\n"},
      {12, "Internal error code 12\n"}, {13, "Irregal error code 13\n"},
      {14, "Irregal error code 14\n"},  {15, "Improper disk exchange\n"},
      {16, "Irregal error code 16\n"},  {255, "Irregal error code 255\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_error_text(c.code), c.text);
}

// Pins the whole line printed before the process ends with status 1. An operation that ends in a
// space is followed by the cluster number, while the rows with cluster 0 show no number. 40000 is
// above 32767, so a signed 16-bit conversion would print -25536 instead.
TEST_F(SectorIo, ReportDiskErrorLines) {
  struct Case {
    const char* operation;
    uint16_t cluster;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"read cluster ", 300, 4, "read cluster 300: CRC error occured\n"},
      {"write root", 0, kWriteProtected,
       "write root: Disk is write protected\n"},
      {"write cluster ", 40000, 13,
       "write cluster 40000: Irregal error code 13\n"},
      {"read fat", 0, 15, "read fat: Improper disk exchange\n"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(
        exit_status([&] { report_disk_error(c.operation, c.cluster, c.code); },
                    message),
        1);
    EXPECT_EQ(message, c.line);
  }
}

// Root regions of several sizes: where the transfers go and that the bytes
// land at the right place of the buffer.
struct RootCase {
  // Printed by PrintTo and in failure messages, so it should tell the cases apart.
  const char* what;
  uint16_t root_entries;
  // The sectors count from the start of the root region. The test adds the region's first sector
  // before comparing, and expects the writes to be split in the same way.
  std::vector<Move> reads;
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }

class RootChunks : public DiskTest,
                   public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootChunks, ReadAndWriteInPiecesOf32Kb) {
  const RootCase& c = GetParam();
  ImageBuilder image = ImageBuilder::fat16(40000, 4, c.root_entries);
  const uint32_t root = image.first_root_sector();
  // Mark every sector of the root region with its index.
  const uint32_t sectors = (c.root_entries * 32u + 511) / 512;
  // Each sector is cleared and gets its index plus one at byte 12. Starting from one keeps the
  // mark of sector 0 distinct from a sector left at zero, so a piece that lands at the wrong place
  // in the buffer is noticed.
  for (uint32_t s = 0; s < sectors; ++s) {
    std::memset(image.bytes().data() + (root + s) * 512, 0, 512);
    store_le16(image.bytes().data() + (root + s) * 512 + 12,
               static_cast<uint16_t>(s + 1));
  }
  add(image);
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  ASSERT_EQ(root_region_bytes(context), sectors * 512);

  std::vector<uint8_t> buffer(root_region_bytes(context));
  // Taken after open_drive, so the transfers made while opening the drive don't count.
  size_t start = fake.transfers().size();
  read_root(context, buffer.data());
  std::vector<Move> expected;
  for (const Move& m : c.reads)
    expected.push_back({false, root + m.first_sector, m.count});
  EXPECT_EQ(moves(transfers_since(start)), expected) << c.what;
  for (uint32_t s = 0; s < sectors; ++s) {
    ASSERT_EQ(load_le16(buffer.data() + s * 512 + 12), s + 1) << "sector " << s;
  }

  // Byte 14 lies beside the mark in bytes 12 and 13. Changing one byte in every sector shows
  // afterwards that each piece of the write reached its own sector.
  for (uint32_t s = 0; s < sectors; ++s) buffer[s * 512 + 14] = 0xA5;
  start = fake.transfers().size();
  write_root(context, buffer.data());
  // The same pieces are expected again, now as writes.
  for (Move& m : expected) m.write = true;
  EXPECT_EQ(moves(transfers_since(start)), expected) << c.what;
  for (uint32_t s = 0; s < sectors; ++s) {
    ASSERT_EQ(fake.image()[(root + s) * 512 + 14], 0xA5) << "sector " << s;
  }
}

// One transfer carries at most 64 sectors, which is 32 KB. 1536 entries of 32 bytes are 49152
// bytes or 96 sectors, so 64 and 32. 2056 entries are 128.5 sectors, rounded up to 129, which
// leaves a last piece of one sector. 100 entries fill 6.25 sectors and take 7.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RootChunks,
    ::testing::Values(
        RootCase{"224 entries", 224, {{false, 0, 14}}},
        RootCase{"exactly 32 KB", 1024, {{false, 0, 64}}},
        RootCase{"one and a half times 32 KB",
                 1536,
                 {{false, 0, 64}, {false, 64, 32}}},
        RootCase{"2048 entries", 2048, {{false, 0, 64}, {false, 64, 64}}},
        RootCase{"2056 entries, rounded up to whole sectors",
                 2056,
                 {{false, 0, 64}, {false, 64, 64}, {false, 128, 1}}},
        RootCase{"not whole sectors", 100, {{false, 0, 7}}}));

TEST_F(SectorIo, TruncatedImageReadRoot) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  std::vector<uint8_t> bytes = image.build();
  // The root takes sectors 19 to 32 and the image now ends after sector 19. The drive still opens;
  // the failure comes only when the root is read.
  bytes.resize(20 * 512);  // the FATs and one sector of the root
  add(bytes);
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  std::vector<uint8_t> buffer(root_region_bytes(context));
  std::string message;
  EXPECT_EQ(exit_status([&] { read_root(context, buffer.data()); }, message),
            1);
  EXPECT_EQ(message, "read root: Sectors cannot be found\n");
}

// Cluster n starts at the first data sector plus (n - 2) times 4, so cluster 5 lies 12 sectors in
// and cluster 6 lies 16 in. Each cluster has to move as one transfer of four sectors.
TEST_F(SectorIo, ClusterSectors) {
  ImageBuilder image = ImageBuilder::fat16(40000, 4, 512);
  const uint32_t data = image.first_data_sector();
  image.cluster_data(2, std::vector<uint8_t>(2048, 0x22));
  image.cluster_data(5, std::vector<uint8_t>(2048, 0x55));
  add(image);
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  std::vector<uint8_t> buffer(context.cluster_bytes);

  size_t start = fake.transfers().size();
  read_cluster(context, buffer.data(), 2);
  EXPECT_EQ(buffer, std::vector<uint8_t>(2048, 0x22));
  read_cluster(context, buffer.data(), 5);
  EXPECT_EQ(buffer, std::vector<uint8_t>(2048, 0x55));
  std::fill(buffer.begin(), buffer.end(), 0x77);
  write_cluster(context, buffer.data(), 6);
  EXPECT_EQ(
      moves(transfers_since(start)),
      (std::vector<Move>{
          {false, data, 4}, {false, data + 12, 4}, {true, data + 16, 4}}));
  // The first and last byte of cluster 6 are written, and the first byte of cluster 7 stays zero,
  // so the write neither stops short nor runs over.
  EXPECT_EQ(fake.image()[image.cluster_offset(6)], 0x77);
  EXPECT_EQ(fake.image()[image.cluster_offset(6) + 2047], 0x77);
  EXPECT_EQ(fake.image()[image.cluster_offset(7)], 0x00);
}

TEST_F(SectorIo, ClusterFailures) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  add(image);
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  std::vector<uint8_t> buffer(context.cluster_bytes);
  std::string message;

  // With one sector per cluster, cluster 300 lies 298 sectors into the data region. The first
  // argument selects reads here and writes where it is true; the last is the error code to return.
  fake.fail_sector(false, 0, image.first_data_sector() + 298, 4);
  EXPECT_EQ(
      exit_status([&] { read_cluster(context, buffer.data(), 300); }, message),
      1);
  EXPECT_EQ(message, "read cluster 300: CRC error occured\n");

  fake.set_read_only(0, true);
  EXPECT_EQ(
      exit_status([&] { write_cluster(context, buffer.data(), 5); }, message),
      1);
  EXPECT_EQ(message, "write cluster 5: Disk is write protected\n");
  EXPECT_EQ(exit_status([&] { write_root(context, buffer.data()); }, message),
            1);
  EXPECT_EQ(message, "write root: Disk is write protected\n");
}

// A FAT16 volume beyond 65,536 sectors: sector numbers of 32 bits, and a
// cluster number above 32767 printed unsigned.
TEST_F(SectorIo, ClustersBeyondSector65535) {
  ImageBuilder image = ImageBuilder::fat16(66000, 1, 512);
  const uint16_t last = image.highest_cluster();
  const uint32_t sector = image.first_data_sector() + (last - 2u);
  // Guards the premise of the test: were the builder's layout to change so that this sector fits
  // in 16 bits, the checks below would pass without proving anything.
  ASSERT_GT(sector, 65535u);
  image.cluster_data(last, {0xC3, 0x3C});
  add(image);
  DriveContext context;
  open_drive(context, fake.drives(), 0);
  std::vector<uint8_t> buffer(context.cluster_bytes);
  read_cluster(context, buffer.data(), last);
  EXPECT_EQ(buffer[0], 0xC3);
  EXPECT_EQ(buffer[1], 0x3C);
  // The data alone could not show which sector was asked for, so the recorded transfer is compared
  // too.
  EXPECT_EQ(fake.transfers().back().first_sector, sector);

  fake.fail_sector(true, 0, sector, 10);
  std::string message;
  EXPECT_EQ(exit_status([&] { write_cluster(context, buffer.data(), last); },
                        message),
            1);
  EXPECT_EQ(message,
            "write cluster " + std::to_string(last) + ": Error on writing\n");
}

}  // namespace
}  // namespace zelk::test
