// The test images themselves: FAT packing as DOS lays it out, and volumes
// that fsck.fat accepts as clean.

#include "support/image_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "volume/volume_probe.h"
#include "support/temp_dir.h"

namespace zelk::test {
namespace {

// Two 12-bit entries share three bytes. Entries 2 and 3 hold 003h and 004h: the first byte is 03h,
// the middle one takes the high digit of entry 2 below the low digit of entry 3, 40h, and the last
// is 00h. Both FAT copies, nine sectors each from sector 1, must agree.
TEST(ImageBuilder, Fat12PackingSharesTheMiddleByte) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  image.fat(2, 3).fat(3, 4);
  const std::vector<uint8_t>& b = image.bytes();
  for (size_t copy : {512u, 512u + 9 * 512}) {
    EXPECT_EQ(b[copy + 0], 0xF0);
    EXPECT_EQ(b[copy + 1], 0xFF);
    EXPECT_EQ(b[copy + 2], 0xFF);
    EXPECT_EQ(b[copy + 3], 0x03);
    EXPECT_EQ(b[copy + 4], 0x40);
    EXPECT_EQ(b[copy + 5], 0x00);
  }
  // Stored as FFFh and read back widened to FFFFh. The middle byte turns from 40h to 4Fh, so the
  // neighbour's digit must survive. The reference b sees the change because it refers to the
  // builder's own bytes.
  image.fat(2, 0xFFFF);
  EXPECT_EQ(image.fat_entry(2), 0xFFFF);
  EXPECT_EQ(image.fat_entry(3), 4);
  EXPECT_EQ(b[512 + 3], 0xFF);
  EXPECT_EQ(b[512 + 4], 0x4F);
}

TEST(ImageBuilder, PlacesFilesEntriesAndDirectories) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  const std::vector<uint8_t> text = text_bytes(700);
  EXPECT_EQ(image.file("HELLO.TXT", text, {2, 3}, false, 0, kAttrArchive,
                       fat_date(1991, 5, 12), fat_time(12, 34, 56)),
            0u);
  EXPECT_EQ(image.fat_entry(2), 3);
  EXPECT_EQ(image.fat_entry(3), 0xFFFF);
  // A deleted file gets its data and directory entry, but its clusters stay free in the FAT. The
  // entry still names cluster 5 as its start, checked below.
  EXPECT_EQ(image.file("GONE.TXT", text, {5, 7}, true), 1u);
  EXPECT_EQ(image.fat_entry(5), 0);
  const uint16_t docs = image.directory("DOCS", {9, 10});
  EXPECT_EQ(image.file("INNER.C", {'x'}, {11}, false, docs), 2u);  // after . ..
  EXPECT_EQ(image.entry(0, "RAW     BIN", kAttrArchive, 0, 0), 3u);

  const std::vector<uint8_t>& b = image.bytes();
  // The root directory follows the boot sector and two FATs of nine sectors: 1 + 2 * 9 = 19.
  const uint64_t root = 19 * 512;
  EXPECT_EQ(std::string(b.begin() + root, b.begin() + root + 11), "HELLO   TXT");
  EXPECT_EQ(b[root + 11], kAttrArchive);
  EXPECT_EQ(b[root + 22] | b[root + 23] << 8, fat_time(12, 34, 56));
  EXPECT_EQ(b[root + 24] | b[root + 25] << 8, fat_date(1991, 5, 12));
  EXPECT_EQ(b[root + 26], 2);
  EXPECT_EQ(b[root + 28] | b[root + 29] << 8, 700);
  EXPECT_EQ(b[root + 32], 0xE5);
  EXPECT_EQ(std::string(b.begin() + root + 33, b.begin() + root + 43), "ONE    TXT");
  EXPECT_EQ(b[root + 32 + 26], 5);
  // The second cluster of the deleted file holds bytes 512 to 699, so its last byte is at offset
  // 187 of cluster 7.
  EXPECT_EQ(b[image.cluster_offset(7) + 700 - 512 - 1], text[699]);
  EXPECT_EQ(b[image.cluster_offset(3)], text[512]);
  EXPECT_EQ(image.cluster_offset(2), 33u * 512);
  EXPECT_EQ(b[image.entry_offset(docs, 0)], '.');
  EXPECT_EQ(b[image.entry_offset(docs, 1) + 1], '.');
  EXPECT_EQ(b[image.entry_offset(docs, 2)], 'I');
  // A 512-byte cluster holds 16 entries of 32 bytes, so entry 16 opens the directory's second
  // cluster.
  EXPECT_EQ(image.entry_offset(docs, 16), image.cluster_offset(10));
  // Sectors 33 to 2879 make 2847 clusters, numbered 2 to 2848, so 2849 is the first beyond the
  // volume.
  EXPECT_THROW(image.cluster_data(2849, {1}), std::logic_error);
  // 700 bytes need two clusters and the chain names one.
  EXPECT_THROW(image.file("BIG.TXT", text, {20}), std::logic_error);
}

// Runs fsck.fat -n on the image; its exit status, or -1 when it cannot run.
int fsck_status(const std::vector<uint8_t>& image, std::string& report) {
  test::TempDir dir;
  const std::string path = dir.write("volume.img", image);
  const std::string out = dir.file("fsck.txt");
  const int status = std::system(("fsck.fat -n '" + path + "' > '" + out + "' 2>&1").c_str());
  const std::vector<uint8_t> text = test::read_file(out);
  report.assign(text.begin(), text.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImageBuilder, FsckFindsBuiltVolumesClean) {
  if (std::system("command -v fsck.fat > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "fsck.fat is not installed";
  }
  struct Case {
    const char* name;
    ImageBuilder image;
  };
  // The last volume has more sectors than the boot sector's 16-bit total can hold, so its size
  // must go into the 32-bit field.
  Case cases[] = {{"floppy", ImageBuilder::floppy_1440()},
                  {"fat16", ImageBuilder::fat16(40000, 4)},
                  {"fat16 beyond 65535 sectors", ImageBuilder::fat16(70000, 4)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder& image = c.image;
    // Sizes follow the cluster size so that the chains fit each volume: unit + 10 bytes need two
    // clusters, 3 * unit fill exactly three.
    const uint32_t unit = image.cluster_bytes();
    image.file("HELLO.TXT", text_bytes(unit + 10), {2, 3});
    image.file("GONE.TXT", text_bytes(3 * unit, 'g'), {4, 6, 8}, true);
    const uint16_t docs = image.directory("DOCS", {10});
    const uint16_t sub = image.directory("SUB", {11}, docs);
    image.file("NOTE.TXT", text_bytes(100), {12}, false, sub);
    image.file("OLD.TXT", text_bytes(100), {13}, true, docs);

    std::vector<uint8_t> bytes = image.build();
    VolumeLayout layout;
    std::string reason;
    // Fills layout, which the FAT type check below reads, so a failure has to stop the test here.
    ASSERT_TRUE(check_boot_sector(bytes.data(), layout, reason)) << reason;
    EXPECT_EQ(fat_type(layout.params) == FatType::Fat16, image.is_fat16());
    std::string report;
    EXPECT_EQ(fsck_status(bytes, report), 0) << report;
  }
}

}  // namespace
}  // namespace zelk::test
