// Damaged exFAT volumes through the whole program in-process: each ends
// with its own message and status, and none is written to by a listing or
// by a recovery that cannot hold.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog/zelk_main.h"
#include "exfat/cluster_chain.h"
#include "exfat/entry_set.h"
#include "exfat/exfat_image.h"
#include "exfat/volume.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"

namespace zelk::test {
namespace {

struct ExfatCase {
  const char* name;
  std::function<void(ExfatImage&)> damage;
  std::vector<std::string> args;
  std::string keys;
  int status;
  std::string output;  // what the console shows, in part
};

void PrintTo(const ExfatCase& c, std::ostream* os) { *os << c.name; }

// A live file, a deleted contiguous one at 9 and a deleted fragmented one
// at 11 whose FAT entries hold a loop.
ExfatImage volume() {
  ExfatImage image;
  image.add({u"Live.txt", 6, 1500, true, false});      // entries 3..5
  image.add({u"Gone.jpg", 9, 700, true, true});        // entries 6..8
  image.add({u"Loop.bin", 11, 1024, false, true});     // entries 9..11
  store_le32(image.fat_entry(11), 14);
  store_le32(image.fat_entry(14), 11);
  return image;
}

class HostileExfat : public ::testing::TestWithParam<ExfatCase> {};

TEST_P(HostileExfat, SaysWhatIsWrongAndWritesNothing) {
  const ExfatCase& c = GetParam();
  ExfatImage image = volume();
  c.damage(image);
  FakePlatform fake;
  ASSERT_EQ(fake.add_image(image.bytes()), 1) << fake.probe_error();
  fake.answer(c.keys);
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), c.args, false), c.status) << fake.transcript();
  EXPECT_NE(fake.transcript().find(c.output), std::string::npos) << fake.transcript();
  for (const auto& t : fake.transfers()) {
    EXPECT_FALSE(t.write) << "write of " << t.count << " sectors at " << t.first_sector;
  }
  EXPECT_TRUE(fake.image(0) == image.bytes()) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, HostileExfat,
    ::testing::Values(
        ExfatCase{"bitmap_shorter_than_the_volume",
                  [](ExfatImage& i) { store_le32(i.entry(0) + 24, 100); }, {"-q"}, "", 1,
                  "zelk: A: exFAT: allocation bitmap shorter than the volume at byte"},
        ExfatCase{"upcase_checksum", [](ExfatImage& i) { i.cluster(3)[10] ^= 1; }, {"-q"},
                  "", 1, "zelk: A: exFAT: up-case table checksum mismatch at byte 20992"},
        ExfatCase{"root_chain_loops", [](ExfatImage& i) { store_le32(i.fat_entry(5), 4); },
                  {"-q"}, "", 1, "zelk: A: exFAT: cluster chain loops"},
        ExfatCase{"deleted_set_checksum", [](ExfatImage& i) { i.entry(6)[2] ^= 1; },
                  {"-q", "A:\\Gone.*"}, "", 0,
                  "zelk: a deleted entry set is left out: exFAT: entry set checksum "
                  "mismatch at byte"},
        ExfatCase{"deleted_set_cut",
                  [](ExfatImage& i) { i.entry(8)[0] = 0xC1; },  // a live name entry
                  {"-q", "A:\\Gone.*"}, "", 0,
                  "zelk: a deleted entry set is left out: exFAT: entry set cut short"},
        ExfatCase{"first_cluster_beyond_the_volume",
                  [](ExfatImage& i) {
                    store_le32(i.entry(7) + 20, 0x7FFFFFF0);
                    uint8_t set[96];
                    for (int k = 0; k < 3; ++k) {
                      std::copy(i.entry(6 + k), i.entry(6 + k) + 32, set + 32 * k);
                    }
                    store_le16(i.entry(6) + 2,
                               exfat::entry_set_checksum(set, 3, true));
                  },
                  {"A:\\Gone.*"}, "", 0, "No match."},
        ExfatCase{"folder_not_found", [](ExfatImage&) {}, {"-q", "A:\\Nowhere\\*"}, "", 1,
                  "zelk: A:\\Nowhere: no such folder"},
        // The loop is no chain: the modes are asked, and n leaves it.
        ExfatCase{"fat_chain_loops", [](ExfatImage&) {}, {"A:\\Loop.bin"}, "yn", 0,
                  " clusters (Text/Japanese/Binary/LZH/Format/Auto/Manual/No/Quit)? >"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fragmented file whose FAT chain the deleting driver left whole (as
// Windows does): the dialog asks (y/n/q) alone, and the chain, the bitmap
// and the set are written.
TEST(ExfatDialog, FatChainLeftWholeIsRecoveredWithoutAModeQuestion) {
  ExfatImage image;
  image.add({u"Live.txt", 6, 1500, true, false});
  image.add({u"Left.bin", 11, 1024, false, true});
  store_le32(image.fat_entry(11), 14);
  store_le32(image.fat_entry(14), 0xFFFFFFFF);
  FakePlatform fake;
  ASSERT_EQ(fake.add_image(image.bytes()), 1) << fake.probe_error();
  fake.answer("y");
  {
    PlatformScope scope(fake);
    EXPECT_EQ(run_zelk(fake.drives(), {"A:\\left.BIN"}, false), 0) << fake.transcript();
  }
  const std::string t = fake.transcript();
  EXPECT_NE(t.find("free  Left.bin  "), std::string::npos) << t;
  EXPECT_NE(t.find("done.\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("clusters ("), std::string::npos) << t;

  exfat::MemorySource source(fake.image(0).data(), fake.image(0).size());
  exfat::Volume v;
  ASSERT_TRUE(exfat::open_volume(source, v).ok());
  ASSERT_EQ(v.root.sets.size(), 2U);
  const exfat::EntrySet& set = v.root.sets[1];
  EXPECT_FALSE(set.deleted);
  EXPECT_TRUE(set.checksum_ok);
  EXPECT_FALSE(set.no_fat_chain());
  EXPECT_TRUE(v.bitmap.allocated(11));
  EXPECT_TRUE(v.bitmap.allocated(14));
  EXPECT_FALSE(v.bitmap.allocated(12));
  std::vector<uint32_t> clusters;
  ASSERT_TRUE(exfat::cluster_chain(source, v.boot, 11, false, 1024, 8, clusters).ok());
  EXPECT_EQ(clusters, (std::vector<uint32_t>{11, 14}));
}

// The listing's columns, byte for byte: no short name, so that column is
// blank; the whole name last. A set over a cluster in use says "used".
TEST(ExfatDialog, ListingLinesAsOnFat) {
  ExfatImage image = volume();
  image.cluster(ExfatImage::kBitmapCluster)[(11 - 2) / 8] |= 1U << ((11 - 2) % 8);
  FakePlatform fake;
  ASSERT_EQ(fake.add_image(image.bytes()), 1);
  {
    PlatformScope scope(fake);
    EXPECT_EQ(run_zelk(fake.drives(), {"-q"}, false), 0);
  }
  EXPECT_EQ(fake.console_text(),
            "              a-----       700  24/03/05  06:07:08  cluster:0009H  free  "
            "Gone.jpg  \n"
            "              a-----      1024  24/03/05  06:07:08  cluster:000BH  used  "
            "Loop.bin  \n");
}

// A live file of the same name, compared through the up-case table: the
// set stays deleted.
TEST(ExfatDialog, NameOfALiveFileIsNotTakenTwice) {
  ExfatImage image;
  image.add({u"PHOTO.JPG", 6, 500, true, false});
  image.add({u"photo.jpg", 9, 700, true, true});
  FakePlatform fake;
  ASSERT_EQ(fake.add_image(image.bytes()), 1);
  fake.answer("y");
  {
    PlatformScope scope(fake);
    EXPECT_EQ(run_zelk(fake.drives(), {"A:\\*"}, false), 0);
  }
  EXPECT_NE(fake.transcript().find("photo.jpg: a file of this name exists; not restored"),
            std::string::npos) << fake.transcript();
  EXPECT_TRUE(fake.image(0) == image.bytes());
}

}  // namespace
}  // namespace zelk::test
