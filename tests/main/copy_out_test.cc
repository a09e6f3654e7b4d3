// Copy-out runs on the fake platform: what reaches the folder (bytes, time,
// names), that no sector of the volume is written, the clusters claimed in
// memory across a declined offer, a full folder, and a volume that cannot
// be written refused before the first question.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "recover/copy_out.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

std::vector<uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

struct CopyRun {
  FakePlatform fake;
  std::vector<uint8_t> before;
  int status = -1;

  explicit CopyRun(const ImageBuilder& image) {
    fake.add_image(image.build());
    before = fake.image();
  }
  CopyRun& run(std::vector<std::string> args,
               const std::string& folder = "out") {
    PlatformScope scope(fake);
    RunOptions options;
    options.copy_to = folder;
    status = run_zelk(fake.drives(), args, false, options);
    return *this;
  }
  const MemoryFiles::File* file(const std::string& path) {
    auto found = fake.files().files().find(path);
    return found == fake.files().files().end() ? nullptr : &found->second;
  }
  bool wrote_volume() const {
    for (const auto& t : fake.transfers()) {
      if (t.write) return true;
    }
    return false;
  }
};

// A report over clusters 10h-12h with a binary cluster 13h after it, and a
// deleted picture whose first cluster is 12h.
ImageBuilder report_and_picture() {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  image.file("REPORT.TXT", test::text_bytes(1300, 'r'), {0x10, 0x11, 0x12},
             true, 0, test::kAttrArchive, test::fat_date(2001, 2, 3),
             test::fat_time(4, 5, 6));
  image.entry(0, "MEMO.TXT", test::kAttrArchive, 0x14, 100, 0, 0, true);
  image.entry(0, "PIC.DAT", test::kAttrArchive, 0x12, 600, 0, 0, true);
  image.cluster_data(0x14, test::text_bytes(100, 'm'));
  return image;
}

TEST(CopyOutRun, WritesTheFileAndNoSectorOfTheVolume) {
  CopyRun r(report_and_picture());
  r.fake.answer("yRa");
  r.run({"REPORT.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.fake.console_text().find("done. copied to out/REPORT.TXT\n"),
            std::string::npos);
  const MemoryFiles::File* report = r.file("out/REPORT.TXT");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->bytes, test::text_bytes(1300, 'r'));
  ASSERT_TRUE(report->time.has_value());
  EXPECT_EQ(report->time->year, 2001);
  EXPECT_EQ(report->time->month, 2);
  EXPECT_EQ(report->time->day, 3);
  EXPECT_EQ(report->time->hour, 4);
  EXPECT_EQ(report->time->minute, 5);
  EXPECT_EQ(report->time->second, 6);
  EXPECT_TRUE(r.file("out")->folder);
  EXPECT_FALSE(r.wrote_volume());
  EXPECT_EQ(r.fake.image(), r.before);
}

// The memo offered between them is declined, which throws the dialog's FAT
// changes away; the report's chain, claimed in memory, stays, so the
// picture's first cluster is not offered.
TEST(CopyOutRun, AClaimedClusterStaysClaimedAcrossADeclinedOffer) {
  CopyRun r(report_and_picture());
  r.fake.answer("yRa" "n");
  r.run({"*.*"});
  EXPECT_EQ(r.status, 0);
  const std::string console = r.fake.console_text();
  EXPECT_EQ(console.find("?IC.DAT"), std::string::npos) << console;
  EXPECT_EQ(r.fake.keys_left(), 0u);
}

// The full folder takes part of the file; the part is removed.
TEST(CopyOutRun, AFullFolderNamesTheFileAndRemovesThePart) {
  CopyRun r(report_and_picture());
  r.fake.files().set_capacity(700);
  r.fake.answer("yRa");
  r.run({"REPORT.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.fake.console_text().find(
                "zelk: out/REPORT.TXT: No space left on device; the partial "
                "file is removed\n"),
            std::string::npos)
      << r.fake.console_text();
  EXPECT_EQ(r.file("out/REPORT.TXT"), nullptr);
  EXPECT_EQ(r.fake.console_text().find("done."), std::string::npos);
}

// A cluster that cannot be read ends the run as in place; the part of the
// file written before it goes too. Only the copy reads the report's last
// cluster (mode a judges nothing); its run is read in one transfer first,
// and when that fails, cluster by cluster, so the message names the
// cluster.
TEST(CopyOutRun, AReadErrorRemovesThePart) {
  const uint32_t last_sector = 33 + 0x12 - 2;  // the report's last cluster
  CopyRun r(report_and_picture());
  r.fake.fail_sector(false, 0, last_sector, kReadFault);
  r.fake.answer("yRa");
  r.run({"REPORT.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.fake.console_text().find("read cluster 18: "), std::string::npos)
      << r.fake.console_text();
  EXPECT_EQ(r.file("out/REPORT.TXT"), nullptr);
  EXPECT_TRUE(r.file("out")->folder);
  bool run_read = false;
  for (const auto& t : r.fake.transfers()) {
    if (!t.write && t.count > 1 && t.first_sector < last_sector &&
        last_sector < t.first_sector + t.count) {
      run_read = true;
    }
  }
  EXPECT_TRUE(run_read);
}

// --all=a judges nothing: in place it reads no cluster of a file (the
// root of a floppy is outside the data region), and a copy-out reads each
// cluster it copies once, the file's first among them, a run in one
// transfer.
TEST(CopyOutRun, ModeAReadsEachCopiedClusterOnceAndNoneInPlace) {
  auto image = ImageBuilder::floppy_1440();
  image.file("LETTER.TXT", test::text_bytes(6 * 512 - 10, 'l'),
             {0x20, 0x21, 0x22, 0x23, 0x24, 0x25}, true);
  image.file("DATA.BIN", test::text_bytes(4 * 512, 'd'), {0x30, 0x31, 0x32, 0x33},
             true);
  const uint32_t data = image.first_data_sector();
  auto cluster_reads = [&](const FakePlatform& fake) {
    std::map<uint32_t, int> reads;
    for (const auto& t : fake.transfers()) {
      if (t.write || t.first_sector < data) continue;
      for (Sector s = t.first_sector; s < t.first_sector + t.count; ++s) {
        ++reads[s - data + 2];
      }
    }
    return reads;
  };
  RunOptions batch;
  batch.all_mode = 'a';
  {
    FakePlatform fake;
    fake.add_image(image.build());
    PlatformScope scope(fake);
    EXPECT_EQ(run_zelk(fake.drives(), {"*.*"}, false, batch), 0)
        << fake.console_text();
    EXPECT_TRUE(cluster_reads(fake).empty());
  }
  CopyRun r(image);
  {
    PlatformScope scope(r.fake);
    batch.copy_to = "out";
    r.status = run_zelk(r.fake.drives(), {"*.*"}, false, batch);
  }
  EXPECT_EQ(r.status, 0) << r.fake.console_text();
  // The batch names a deleted file with "_" for its lost first character.
  ASSERT_NE(r.file("out/_ETTER.TXT"), nullptr) << r.fake.console_text();
  EXPECT_EQ(r.file("out/_ETTER.TXT")->bytes, test::text_bytes(6 * 512 - 10, 'l'));
  ASSERT_NE(r.file("out/_ATA.BIN"), nullptr);
  std::map<uint32_t, int> expected;
  for (uint32_t n : {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x30, 0x31, 0x32,
                     0x33}) {
    expected[n] = 1;
  }
  EXPECT_EQ(cluster_reads(r.fake), expected);
  size_t data_transfers = 0;
  for (const auto& t : r.fake.transfers()) {
    if (!t.write && t.first_sector >= data) ++data_transfers;
  }
  EXPECT_EQ(data_transfers, 2u);
}

TEST(CopyOutRun, AFolderThatCannotBeMadeEndsBeforeTheFirstQuestion) {
  CopyRun r(report_and_picture());
  r.fake.files().put("out", bytes_of("a file"));
  r.fake.answer("yRa");
  r.run({"REPORT.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.fake.console_text(), "zelk: out: Not a directory\n");
  EXPECT_EQ(r.fake.keys_left(), 3u);
}

// An empty file comes out empty, a directory entry as a folder; names the
// folder holds get numbers.
// A run that copies nothing leaves no folder it made; one that was there
// before stays.
TEST(CopyOutRun, NothingCopiedLeavesNoNewFolder) {
  CopyRun fresh(report_and_picture());
  fresh.fake.answer("nnn");
  fresh.run({"A:\\*.*"}, "out");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.file("out"), nullptr);

  CopyRun there(report_and_picture());
  {
    PlatformScope scope(there.fake);
    ASSERT_EQ(there.fake.files().make_directory("out", false), 0);
  }
  there.fake.answer("nnn");
  there.run({"A:\\*.*"}, "out");
  ASSERT_NE(there.file("out"), nullptr);
  EXPECT_TRUE(there.file("out")->folder);

  CopyRun one(report_and_picture());
  one.fake.answer("yRa");
  one.run({"REPORT.TXT"}, "out");
  EXPECT_NE(one.file("out"), nullptr) << one.fake.console_text();

  // --lost on a volume where no folder is lost copies nothing either.
  CopyRun lost(report_and_picture());
  {
    PlatformScope scope(lost.fake);
    RunOptions options;
    options.copy_to = "out";
    options.lost = true;
    lost.status = run_zelk(lost.fake.drives(), {}, false, options);
  }
  EXPECT_EQ(lost.status, 0) << lost.fake.console_text();
  EXPECT_EQ(lost.file("out"), nullptr) << lost.fake.console_text();
}

// Copied out, a live file of the same name on the volume stops nothing:
// the file goes into DIR under its own name.
TEST(CopyOutRun, ALiveNameOnTheVolumeDoesNotStopTheName) {
  auto image = ImageBuilder::floppy_1440();
  image.file("REPORT.TXT", test::text_bytes(100), {2});
  image.file("REPORT.TXT", test::text_bytes(300, 'r'), {0x10}, true);
  CopyRun r(image);
  r.fake.answer("yy");
  r.run({"REPORT.TXT"});
  EXPECT_EQ(r.status, 0) << r.fake.console_text();
  const MemoryFiles::File* report = r.file("out/REPORT.TXT");
  ASSERT_NE(report, nullptr) << r.fake.console_text();
  EXPECT_EQ(report->bytes, test::text_bytes(300, 'r'));
}

// A short name in Shift-JIS becomes a UTF-8 file name on a UTF-8 locale.
TEST(CopyOutRun, ShortNamesInTheLocalesCharset) {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  image.file("A\x96\x7B.TXT", test::text_bytes(300, 'j'), {0x10}, true);
  CopyRun r(image);
  r.fake.set_utf8_locale(true);
  r.fake.answer("yy");
  r.run({"A*.TXT"});
  EXPECT_EQ(r.status, 0) << r.fake.console_text();
  EXPECT_NE(r.file("out/A\xE6\x9C\xAC.TXT"), nullptr) << r.fake.console_text();
  EXPECT_NE(r.fake.console_text().find("done. copied to out/A\xE6\x9C\xAC.TXT\n"),
            std::string::npos)
      << r.fake.console_text();
}

TEST(CopyOutRun, EmptyFileFolderAndTakenNames) {
  auto image = ImageBuilder::floppy_1440();
  image.entry(0, "EMPTY.TXT", test::kAttrArchive, 0x30, 0, 0, 0, true);
  image.entry(0, "OLD", test::kAttrDirectory, 0x20, 0, 0, 0, true);
  // The folder's first cluster: "." and ".." (the root), nothing else.
  std::vector<uint8_t> dots(64, ' ');
  dots[0] = dots[32] = dots[33] = '.';
  dots[11] = dots[43] = test::kAttrDirectory;
  std::fill(dots.begin() + 12, dots.begin() + 32, 0);
  std::fill(dots.begin() + 44, dots.end(), 0);
  dots[26] = 0x20;
  image.cluster_data(0x20, dots);
  CopyRun r(image);
  r.fake.files().make_directory("out", false);
  r.fake.files().put("out/EMPTY.TXT", bytes_of("kept"));
  r.fake.files().make_directory("out/OLD", true);
  r.fake.answer("yE" "yDy");
  r.run({"*.*"});
  EXPECT_EQ(r.status, 0) << r.fake.console_text();
  EXPECT_EQ(r.file("out/EMPTY.TXT")->bytes, bytes_of("kept"));
  ASSERT_NE(r.file("out/EMPTY (1).TXT"), nullptr);
  EXPECT_TRUE(r.file("out/EMPTY (1).TXT")->bytes.empty());
  ASSERT_NE(r.file("out/DLD"), nullptr);
  EXPECT_TRUE(r.file("out/DLD")->folder);
  EXPECT_FALSE(r.wrote_volume());
}

TEST(InPlaceRun, AVolumeThatCannotBeWrittenIsRefusedBeforeTheFirstQuestion) {
  FakePlatform fake;
  fake.add_image(report_and_picture().build());
  fake.set_read_only(0, true);
  fake.answer("yRa");
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), {"REPORT.TXT"}, false), 1);
  EXPECT_EQ(fake.console_text(),
            "zelk: image 0 cannot be written (read-only); use --copy-to=DIR "
            "to recover the files into the folder DIR without writing to it\n");
  EXPECT_EQ(fake.keys_left(), 3u);
  fake.clear_output();
  EXPECT_EQ(run_zelk(fake.drives(), {"-q"}, false), 0);
  EXPECT_NE(fake.console_text().find("?EPORT.TXT"), std::string::npos);
}

TEST(CopyOutNames, SafeForLinuxAndNumberedBeforeTheExtension) {
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"HELLO.TXT", 0, "HELLO.TXT"},
      // Longer than Linux allows: cut before the extension.
      {std::string(260, 'a') + ".txt", 0, std::string(251, 'a') + ".txt"},
      {std::string(255, 'a'), 1, std::string(251, 'a') + " (1)"},
      {std::string(253, 'a') + "\xE8\xA1\xA8", 0, std::string(253, 'a')},
      {"HELLO.TXT", 2, "HELLO (2).TXT"},
      {"README", 1, "README (1)"},
      {"a.tar.gz", 1, "a.tar (1).gz"},
      {".profile", 1, ".profile (1)"},
      {std::string("A/B\x01\x7F" "C"), 0, "A_B__C"},
      {"\x93\xFA\x96\x7B.TXT", 0, "\x93\xFA\x96\x7B.TXT"},  // Shift-JIS kept
      // A long name's U+202E, zero-width space and C1 code.
      {"a\xE2\x80\xAEgpj.exe\xE2\x80\x8B\xC2\x85", 0, "a_gpj.exe__"},
      {".", 0, "_."},
      {"..", 0, "_.."},
      {"", 0, "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_name(safe_file_name(c.name), c.n), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace zelk
