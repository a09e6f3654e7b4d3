// The -q listing: which deleted entries count as recoverable, and the
// entry line byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/zelk_main.h"
#include "volume/long_name.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::fat_date;
using test::fat_time;
using test::ImageBuilder;

struct Listing {
  int status;
  std::string console;
};

Listing list(const ImageBuilder& image, std::vector<std::string> args,
             bool terminal = false) {
  FakePlatform fake;
  fake.add_image(image.build());
  fake.set_console_terminal(terminal);
  PlatformScope scope(fake);
  int status = run_zelk(fake.drives(), args, false);
  EXPECT_TRUE(fake.screen_text().empty());
  // A listing writes nothing and flushes nothing: it may run on a
  // write-blocked device or a forensic copy.
  for (const auto& t : fake.transfers()) EXPECT_FALSE(t.write);
  EXPECT_EQ(fake.reset_count(), 0);
  return {status, fake.console_text()};
}

// The entry opens the images read-only exactly when the options give a
// listing.
TEST(Listing, OnlyAListingOpensTheImagesReadOnly) {
  const struct {
    std::vector<std::string> args;
    bool listing;
  } cases[] = {
      {{"-q"}, true},
      {{"-Q", "A:\\SUB\\"}, true},
      {{"-t4", "-f", "-q", "*.TXT"}, true},
      {{"-x", "-q"}, true},  // a bad option still lets -q list
      {{"-h", "-q"}, false},
      {{"FILE.TXT", "-q"}, false},
      {{"FILE.TXT"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_only(c.args), c.listing) << testing::PrintToString(c.args);
  }
}

TEST(Listing, ShowsOnlyRecoverableEntriesUpToTheEndOfTheDirectory) {
  auto image = ImageBuilder::floppy_1440();
  const uint16_t beyond = image.highest_cluster() + 1;
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  image.file("HELLO.TXT", test::text_bytes(900), {0x1A, 0x1B}, true, 0,
             test::kAttrArchive, fat_date(1991, 5, 12), fat_time(12, 34, 56));
  image.entry(0, "REUSED.TXT", test::kAttrArchive, 2, 100, 0, 0, true);
  image.entry(0, "EMPTY.TXT", test::kAttrArchive, 0, 0, 0, 0, true);
  image.entry(0, "ONE.TXT", test::kAttrArchive, 1, 100, 0, 0, true);
  image.entry(0, "BEYOND.TXT", test::kAttrArchive, beyond, 100, 0, 0, true);
  image.entry(0, "OLDDIR", test::kAttrDirectory, 0x30, 0, 0, 0, true);
  image.entry(0, "ALL.SYS", 0x37, 0x31, 4000000000u, fat_date(2107, 12, 31),
              fat_time(23, 59, 58), true);
  // A label and a long-name slot own no clusters, whatever the field says.
  image.entry(0, "OLDLABEL", 0x08, 0x32, 0, 0, 0, true);
  image.entry(0, "SLOT", 0x0F, 0x33, 0, 0, 0, true);
  image.entry(0, "ARCLABEL", 0x28, 0x34, 0, 0, 0, true);
  uint32_t end = image.entry(0, "GONE.TXT", 0, 0x40, 1, 0, 0, true);
  image.entry(0, "LATE.TXT", test::kAttrArchive, 0x41, 100, 0, 0, true);
  // A never-used entry ends the walk, whatever lies after it.
  image.bytes()[image.entry_offset(0, end)] = 0x00;

  Listing r = list(image, {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.console,
      "?ELLO.TXT     a-----       900  91/05/12  12:34:56  cluster:001AH  \n"
      "?LDDIR        -d----         0  80/00/00  00:00:00  cluster:0030H  \n"
      "?LL.SYS       ad-sho4000000000  07/12/31  23:59:58  cluster:0031H  \n");
}

// A listing longer than the blocks it is written in comes out whole and in
// order, its last partial block included.
TEST(Listing, ALongListingIsWholeAndInOrder) {
  auto image = ImageBuilder::floppy_1440();
  std::vector<uint16_t> clusters;
  for (uint16_t n = 0x100; n < 0x100 + 130; ++n) clusters.push_back(n);
  const uint16_t big = image.directory("BIG", clusters);
  std::string expected;
  // The slots are written in place: the builder's search for a free slot
  // would take minutes for this many.
  uint8_t* const dot = image.bytes().data() + image.entry_offset(big, 0);
  for (uint32_t k = 1; k <= 2050; ++k) {
    const uint16_t first = static_cast<uint16_t>(0x300 + k % 0x200);
    const uint32_t size = k * 2097143u;
    uint8_t* slot = dot + (k + 1) * 32;  // after "." and ".."
    char name[12];
    std::snprintf(name, sizeof name, "\xE5%07uTXT", k);
    std::memcpy(slot, name, 11);
    slot[11] = test::kAttrArchive;
    store_le16(slot + 22, fat_time(k % 24, k % 60, k % 60));
    store_le16(slot + 24, fat_date(1980 + k % 128, 1 + k % 12, 1 + k % 28));
    store_le16(slot + 26, first);
    store_le32(slot + 28, size);
    char line[80];
    std::snprintf(line, sizeof line,
                  "?%07u.TXT  a-----%10u  %02u/%02u/%02u  %02u:%02u:%02u  "
                  "cluster:%04XH  \n",
                  k, size, (80 + k % 128) % 100, 1 + k % 12, 1 + k % 28,
                  k % 24, k % 60, k % 60 / 2 * 2, first);
    expected += line;
  }
  ASSERT_GT(expected.size(), 2u * 64 * 1024);
  Listing r = list(image, {"-q", "A:\\BIG\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.console == expected);
}

// A large directory is read a piece at a time: a long name whose slots
// lie in the piece before its entry is still found, and a live file in a
// later piece still owns the cluster an earlier deleted entry names.
TEST(Listing, ALargeDirectoryReadInPiecesLosesNoLongNameAndNoLiveCluster) {
  auto image = ImageBuilder::floppy_1440();
  std::vector<uint16_t> clusters;
  for (uint16_t n = 0x100; n < 0x100 + 130; ++n) clusters.push_back(n);
  const uint16_t big = image.directory("BIG", clusters);
  uint8_t* const dot = image.bytes().data() + image.entry_offset(big, 0);
  const auto put = [&](uint32_t i, const char* name11, uint8_t attribute,
                       uint16_t first) {
    uint8_t* slot = dot + i * 32;
    std::memcpy(slot, name11, 11);
    slot[11] = attribute;
    store_le16(slot + 26, first);
    store_le32(slot + 28, 10);
  };
  // Deleted empty files, which own no cluster, up to the long name.
  for (uint32_t i = 3; i < 2046; ++i) put(i, "\xE5" "MPTY   TXT", test::kAttrArchive, 0);
  put(2, "\xE5" "ARLY   TXT", test::kAttrArchive, 0x400);
  // 128 clusters of 16 entries make a piece: entry 2048 begins the second.
  const std::u16string name = u"Across the pieces.txt";
  std::u16string units = name + u'\0';
  while (units.size() % 13 != 0) units += u'\xFFFF';
  const uint8_t checksum =
      short_name_checksum(reinterpret_cast<const uint8_t*>("ACROSS~1TXT"));
  static constexpr int kOffsets[13] = {1,  3,  5,  7,  9,  14, 16,
                                       18, 20, 22, 24, 28, 30};
  for (uint32_t n = 2; n >= 1; --n) {
    uint8_t* s = dot + (2048 - n) * 32;
    s[0] = 0xE5;
    s[11] = 0x0F;
    s[13] = checksum;
    for (int k = 0; k < 13; ++k) store_le16(s + kOffsets[k], units[(n - 1) * 13 + k]);
  }
  put(2048, "\xE5" "CROSS~1TXT", test::kAttrArchive, 0x402);
  put(2049, "\xE5" "FTER   TXT", test::kAttrArchive, 0x401);
  put(2050, "LATE    TXT", test::kAttrArchive, 0x400);
  Listing r = list(image, {"-q", "A:\\BIG\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            "?CROSS~1.TXT  a-----        10  80/00/00  00:00:00  cluster:0402H"
            "  Across the pieces.txt  \n"
            "?FTER.TXT     a-----        10  80/00/00  00:00:00  cluster:0401H  \n");
}

// The short name as its eleven bytes give it: each part up to its first
// space, a byte 0 ending it, bytes the console masks shown as "?".
TEST(Listing, AShortNameEndsAtItsSpacesAndItsMaskedBytesShowAsQuestionMarks) {
  struct Case {
    const char* bytes;  // the eleven bytes after the deleted mark's place
    const char* shown;  // padded to its twelve columns
  };
  const Case cases[] = {
      {"\xE5          ", "?           "},
      {"\xE5" "B      C  ", "?B.C        "},
      {"\xE5" "BCDEFGHIJK", "?BCDEFGH.IJK"},
      {"\xE5" "B CD   E F", "?B.E        "},
      {"\xE5" "AB      XY", "?AB         "},
      {"\xE5" "A\x01" "B    TXT", "?A?B.TXT    "},
      {"\xE5" "AB\0CD  TXT", "?AB         "},
      {"\xE5" "ABC    T\x7FT", "?ABC.T?T    "},
      {"\xE5" "\x1F      Z  ", "??.Z        "},
  };
  auto image = ImageBuilder::floppy_1440();
  const uint16_t folder = image.directory("NAMES", {0x100});
  uint8_t* const dot = image.bytes().data() + image.entry_offset(folder, 0);
  std::string expected;
  uint16_t first = 0x300;
  for (size_t k = 0; k < std::size(cases); ++k, ++first) {
    uint8_t* slot = dot + (k + 2) * 32;  // after "." and ".."
    std::memcpy(slot, cases[k].bytes, 11);
    slot[11] = test::kAttrArchive;
    store_le16(slot + 26, first);
    store_le32(slot + 28, 10);
    char line[80];
    std::snprintf(line, sizeof line,
                  "%s  a-----        10  80/00/00  00:00:00  cluster:%04XH  \n",
                  cases[k].shown, first);
    expected += line;
  }
  Listing r = list(image, {"-q", "A:\\NAMES\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, expected);
}

TEST(Listing, NothingRecoverableGivesNoMatch) {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  Listing r = list(image, {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "No match.\n");
}

TEST(Listing, ASubdirectoryIsListedWholeWhateverTheNamePart) {
  auto image = ImageBuilder::floppy_1440();
  uint16_t docs = image.directory("DOCS", {0x50});
  image.file("NOTE.TXT", test::text_bytes(10), {0x51}, true, docs);
  image.file("DATA.BIN", test::text_bytes(10), {0x52}, true, docs);
  image.file("ROOT.TXT", test::text_bytes(10), {0x53}, true);

  Listing r = list(image, {"-q", "A:\\DOCS\\*.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.console,
      "?OTE.TXT      a-----        10  80/00/00  00:00:00  cluster:0051H  \n"
      "?ATA.BIN      a-----        10  80/00/00  00:00:00  cluster:0052H  \n");
}

TEST(Listing, AClusterOfTheLoadedDirectoryIsNeverFree) {
  // A damaged directory whose only cluster the FAT marks free, and a
  // deleted entry in it that points at that cluster.
  auto image = ImageBuilder::floppy_1440();
  uint16_t docs = image.directory("DOCS", {0x50});
  image.entry(docs, "SELF.TXT", test::kAttrArchive, 0x50, 10, 0, 0, true);
  image.fat(0x50, 0);
  Listing r = list(image, {"-q", "A:\\DOCS\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "No match.\n");
}

TEST(Listing, ControlBytesOfANameNeverReachATerminal) {
  auto image = ImageBuilder::floppy_1440();
  image.entry(0, std::string("XA\x1b[2J\x07 TXT"), test::kAttrArchive, 9, 1, 0,
              0, true);
  Listing screen = list(image, {"-q"}, true);
  EXPECT_EQ(screen.console.substr(0, 12), "?A?[2J?.TXT ");
  // Redirected too: "| cat" would take them to a terminal.
  Listing file = list(image, {"-q"}, false);
  EXPECT_EQ(file.console.substr(0, 12), "?A?[2J?.TXT ");
}

}  // namespace
}  // namespace zelk
