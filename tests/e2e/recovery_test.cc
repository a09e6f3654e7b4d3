// Whole recoveries with the real binary: files deleted with mtools, answers
// piped in, the result read back with mtools and checked with fsck.fat -n.
// Refusals prove with the whole image that nothing was written.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr char kEndOfInput[] = "zelk: end of input";
constexpr char kVolumeChanged[] =
    "zelk: the volume changed while the entry was open; nothing written\n";

void expect_recovered(const FatImage& image, const std::string& dos_path,
                      const std::string& original) {
  EXPECT_TRUE(same_bytes(image.read_back(dos_path), original)) << dos_path;
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

void expect_done(const CommandResult& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kEndOfInput), std::string::npos) << r.err;
}

// Three one-cluster pieces of STORY.TXT with deleted binary clusters
// between them (two, then one): the layout of the manual-mode cases.
std::string place_story_around_binary(const FatImage& image) {
  const uint32_t cluster = image.cluster_bytes();
  const std::string story = text_bytes(3 * cluster - 100, 11);
  const std::vector<uint16_t> clusters =
      place_fragmented(image, "::/STORY.TXT", story, {1, 1, 1},
                       {{"::/PIC1.DAT", random_bytes(2 * cluster, 1), true},
                        {"::/PIC2.DAT", random_bytes(cluster, 2), true}});
  const uint16_t first = clusters.front();
  EXPECT_EQ(clusters, (std::vector<uint16_t>{first, uint16_t(first + 3),
                                             uint16_t(first + 5)}));
  return story;
}

TEST(RealImageRecovery, OneClusterFileTakesFirstCharacterFromArgument) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string hello = text_bytes(300, 1);
  image.copy_in("::/HELLO.TXT", hello);
  const uint16_t first = image.clusters("::/HELLO.TXT").front();
  const std::string line = entry_line(
      "HELLO.TXT", image.attributes("::/HELLO.TXT"), 300, kDefaultEpoch, first);
  image.remove("::/HELLO.TXT");

  CommandResult r = run_zelk({"--image", image.path(), "A:\\HELLO.TXT"}, "yy");
  expect_done(r);
  EXPECT_TRUE(shows(r, line.substr(0, line.size() - 1) + "(y/n/q)? >"))
      << r.out;
  EXPECT_TRUE(
      shows(r, "--" + hex4(first) + "H, 1st of 1 cluster (Yes/No/Quit)? >"));
  EXPECT_FALSE(shows(r, "input first charactor >"));
  expect_recovered(image, "::/HELLO.TXT", hello);
}

TEST(RealImageRecovery, ContiguousFileInAutomaticModeAsksFirstCharacter) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string report = text_bytes(1400, 2);
  image.copy_in("::/REPORT.TXT", report);
  image.remove("::/REPORT.TXT");

  CommandResult r = run_zelk({"--image", image.path(), "A:\\*.TXT"}, "yra");
  expect_done(r);
  EXPECT_TRUE(shows(r, "input first charactor >")) << r.out;
  EXPECT_TRUE(shows(r,
                    "H, 1st of 3 clusters (Text/Japanese/Binary/LZH/Format/"
                    "Auto/Manual/No/Quit)? >"))
      << r.out;
  expect_recovered(image, "::/REPORT.TXT", report);
}

TEST(RealImageRecovery, FragmentedTextAroundLiveFilesInAutomaticMode) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  const std::string story = text_bytes(6 * cluster - 10, 3);
  place_fragmented(image, "::/STORY.TXT", story, {2, 3, 1},
                   {{"::/LIVE1.BIN", random_bytes(cluster, 1), false},
                    {"::/LIVE2.TXT", text_bytes(2 * cluster, 2), false}});

  CommandResult r = run_zelk({"--image", image.path(), "A:\\STORY.TXT"}, "ya");
  expect_done(r);
  expect_recovered(image, "::/STORY.TXT", story);
}

// Deleted binary clusters lie between the pieces: the text mode passes over
// them, the automatic mode takes them.
TEST(RealImageRecovery, FragmentedTextAroundDeletedBinary) {
  for (const char mode : {'t', 'a'}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    FatImage image = FatImage::floppy(dir, "floppy.img");
    const uint32_t cluster = image.cluster_bytes();
    const std::string story = text_bytes(5 * cluster - 200, 4);
    place_fragmented(image, "::/STORY.TXT", story, {2, 2, 1},
                     {{"::/PIC1.DAT", random_bytes(2 * cluster, 1), true},
                      {"::/PIC2.DAT", random_bytes(cluster, 2), true}});

    CommandResult r = run_zelk({"--image", image.path(), "A:\\STORY.TXT"},
                               std::string("y") + mode);
    expect_done(r);
    const std::string back = image.read_back("::/STORY.TXT");
    if (mode == 't') {
      EXPECT_TRUE(same_bytes(back, story));
    } else {
      EXPECT_EQ(back.size(), story.size());
      EXPECT_NE(back, story);
      EXPECT_EQ(back.substr(0, 2 * cluster), story.substr(0, 2 * cluster));
    }
    CommandResult fsck = image.check();
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }
}

TEST(RealImageRecovery, ShiftJisTextAmongDeletedBinaryInJapaneseMode) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  std::string utf8;
  for (int line = 0; utf8.size() < 6 * cluster; ++line) {
    utf8 += std::to_string(line) +
            "　これは日本語の文書です。削除されたファイルを復活します。"
            "漢字とかなが続きます。\n";
  }
  write_file(dir.file("utf8.txt"), utf8);
  std::string sjis =
      must_run("iconv -f UTF-8 -t CP932 " + quote(dir.file("utf8.txt")));
  sjis.resize(4 * cluster - 50);
  place_fragmented(image, "::/NIHONGO.TXT", sjis, {1, 2, 1},
                   {{"::/BIN1.DAT", random_bytes(cluster, 5), true},
                    {"::/BIN2.DAT", random_bytes(3 * cluster, 6), true}});

  CommandResult r =
      run_zelk({"--image", image.path(), "A:\\NIHONGO.TXT"}, "yj");
  expect_done(r);
  expect_recovered(image, "::/NIHONGO.TXT", sjis);
}

// UTF-8 text between deleted binary files: both text modes pass over the
// binary clusters. The pieces are cut inside multi-byte sequences.
TEST(RealImageRecovery, Utf8TextAmongDeletedBinaryInTextModes) {
  for (const char mode : {'t', 'j'}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    FatImage image = FatImage::floppy(dir, "floppy.img");
    const uint32_t cluster = image.cluster_bytes();
    std::string text;
    for (int line = 0; text.size() < 6 * cluster; ++line) {
      text += std::to_string(line) +
              " Café, naïve, Ångström — 日本語の文書です。削除された"
              "ファイルを復活します。\n";
    }
    text.resize(5 * cluster - 70);
    place_fragmented(image, "::/NOTES.TXT", text, {2, 1, 2},
                     {{"::/BIN1.DAT", random_bytes(2 * cluster, 11), true},
                      {"::/BIN2.DAT", random_bytes(cluster, 12), true}});

    CommandResult r = run_zelk({"--image", image.path(), "A:\\NOTES.TXT"},
                               std::string("y") + mode);
    expect_done(r);
    expect_recovered(image, "::/NOTES.TXT", text);
  }
}

// An archive whose first member is split by deleted text clusters: the LZH
// mode finds the second header too late, links on, and collects the text
// clusters out again.
TEST(RealImageRecovery, LzhArchiveWithForeignClustersInLzhMode) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  write_file(dir.file("DATA.BIN"), random_bytes(6 * cluster, 7));
  write_file(dir.file("NOTE.TXT"), text_bytes(700, 8));
  must_run("cd " + quote(dir.path()) +
           " && jlha c1 ARCH.LZH DATA.BIN NOTE.TXT >/dev/null");
  const std::string archive = read_file(dir.file("ARCH.LZH"));
  ASSERT_EQ(archive[20], 1) << "not a level-1 archive";
  const uint32_t clusters = (archive.size() + cluster - 1) / cluster;
  ASSERT_GE(clusters, 7u);
  place_fragmented(image, "::/ARCH.LZH", archive, {2, 2, clusters - 4},
                   {{"::/TEXT1.TXT", text_bytes(cluster, 9), true},
                    {"::/TEXT2.TXT", text_bytes(2 * cluster, 10), true}});

  CommandResult r = run_zelk({"--image", image.path(), "A:\\ARCH.LZH"}, "yl");
  expect_done(r);
  EXPECT_TRUE(shows(r, "garbage collection start.")) << r.out;
  expect_recovered(image, "::/ARCH.LZH", archive);
  write_file(dir.file("BACK.LZH"), image.read_back("::/ARCH.LZH"));
  CommandResult test =
      run_shell("cd " + quote(dir.path()) + " && lhasa t BACK.LZH");
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

// A level-2 archive (jlha's default) with a deleted random cluster inside
// its first member and a deleted text cluster inside its last one, which
// no header follows: both are left out, and lhasa finds every CRC right.
TEST(RealImageRecovery, LevelTwoArchiveProvenMemberByMember) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  write_file(dir.file("DATA.BIN"), random_bytes(5 * cluster, 11));
  write_file(dir.file("NOTE.TXT"), text_bytes(3000, 12));
  write_file(dir.file("LAST.BIN"), random_bytes(3 * cluster, 13));
  must_run("cd " + quote(dir.path()) +
           " && jlha c ARCH.LZH DATA.BIN NOTE.TXT LAST.BIN >/dev/null");
  const std::string archive = read_file(dir.file("ARCH.LZH"));
  ASSERT_EQ(archive[20], 2) << "not a level-2 archive";
  const uint32_t clusters = (archive.size() + cluster - 1) / cluster;
  place_fragmented(image, "::/ARCH.LZH", archive, {2, clusters - 4, 2},
                   {{"::/NOISE.BIN", random_bytes(cluster, 14), true},
                    {"::/TEXT.TXT", text_bytes(cluster, 15), true}});

  CommandResult r = run_zelk({"--image", image.path(), "A:\\ARCH.LZH"}, "yl");
  expect_done(r);
  EXPECT_EQ(r.out.find("CRC does not match"), std::string::npos) << r.out;
  expect_recovered(image, "::/ARCH.LZH", archive);
  write_file(dir.file("BACK.LZH"), image.read_back("::/ARCH.LZH"));
  CommandResult test =
      run_shell("cd " + quote(dir.path()) + " && lhasa t BACK.LZH");
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

TEST(RealImageRecovery, SubdirectoryOfFat16LargerThan32MB) {
  TempDir dir;
  FatImage image = FatImage::fat16(dir, "big.img", 40960);
  image.copy_in("::/FILL.BIN", std::string(34u << 20, 'x'));
  image.make_directory("::/DOCS");
  image.copy_in("::/DOCS/KEEP.TXT", text_bytes(100, 1));
  const uint32_t cluster = image.cluster_bytes();
  const std::string report = text_bytes(3 * cluster + 5, 2);
  place_fragmented(image, "::/DOCS/REPORT.TXT", report, {2, 2},
                   {{"::/DOCS/LIVE.BIN", random_bytes(cluster, 3), false}});

  CommandResult r =
      run_zelk({"--image", image.path(), "A:\\DOCS\\REPORT.TXT"}, "ya");
  expect_done(r);
  expect_recovered(image, "::/DOCS/REPORT.TXT", report);
}

TEST(RealImageRecovery, FileOnPartitionedDisk) {
  TempDir dir;
  FatImage image = FatImage::partitioned(dir, "disk.img", 24);
  const std::string notes = text_bytes(5000, 3);
  image.copy_in("::/KEEP.TXT", text_bytes(100, 1));
  image.copy_in("::/NOTES.TXT", notes);
  image.remove("::/NOTES.TXT");

  CommandResult r = run_zelk({"--image", image.path(), "C:\\*.TXT"}, "yna");
  expect_done(r);
  expect_recovered(image, "::/NOTES.TXT", notes);
}

TEST(RealImageRecovery, ManualModeStepsOverForeignClusters) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string story = place_story_around_binary(image);

  // Candidates after the first cluster: two binary ones (n, n), the second
  // piece (y), one binary (n), the third piece (y), which completes the file.
  CommandResult r =
      run_zelk({"--image", image.path(), "A:\\STORY.TXT"}, "ymnnyny");
  expect_done(r);
  EXPECT_TRUE(shows(r, "2nd of 3 (Yes/Next/Search/Help-more/Quit)>")) << r.out;
  expect_recovered(image, "::/STORY.TXT", story);
}

TEST(RealImageRecovery, HalfFileKeepsTheClustersChainedBeforeQuit) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string story = place_story_around_binary(image);
  const uint32_t cluster = image.cluster_bytes();

  CommandResult r =
      run_zelk({"--image", image.path(), "A:\\STORY.TXT"}, "ymnnyqy");
  expect_done(r);
  EXPECT_TRUE(shows(r, "\ncreate half unremoved file? (Yes/No)>")) << r.out;
  expect_recovered(image, "::/STORY.TXT", story.substr(0, 2 * cluster));
}

// The automatic chain of the first file runs through the second file's
// first cluster, so the second is no longer recoverable and not offered:
// had it been, the answers would run out (end of input, status 1).
TEST(RealImageRecovery, ClusterTakenByEarlierRecoveryIsNotOffered) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  image.copy_in("::/A.TMP", std::string(cluster, 'a'));
  image.copy_in("::/Y.TXT", text_bytes(cluster, 1));
  image.remove("::/A.TMP");
  image.copy_in("::/X.TXT", text_bytes(2 * cluster, 2));
  const std::vector<uint16_t> y = image.clusters("::/Y.TXT");
  ASSERT_EQ(image.clusters("::/X.TXT").front() + 1, y.front());
  image.remove("::/X.TXT");
  image.remove("::/Y.TXT");
  // Both are recoverable until the first is brought back.
  ASSERT_EQ(
      run_zelk({"--image", image.path(), "-q"}).out,
      entry_line("X.TXT", "a-----", 2 * cluster, kDefaultEpoch, y.front() - 1) +
          entry_line("Y.TXT", "a-----", cluster, kDefaultEpoch, y.front()));

  CommandResult r = run_zelk({"--image", image.path(), "A:\\*.TXT"}, "yxa");
  expect_done(r);
  size_t offers = 0;
  for (size_t at = r.out.find("(y/n/q)? >"); at != std::string::npos;
       at = r.out.find("(y/n/q)? >", at + 1)) {
    ++offers;
  }
  EXPECT_EQ(offers, 1u) << r.out;
  EXPECT_TRUE(image.exists("::/X.TXT"));
  EXPECT_FALSE(image.exists("::/Y.TXT"));
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// Another program writes to the volume while the dialog waits for its last
// answer; the accepted entry must then not be written at all.
TEST(RealImageRecovery, VolumeChangedBeforeTheWriteWritesNothing) {
  enum class Change { kFat, kDirectory };
  for (const Change change : {Change::kFat, Change::kDirectory}) {
    SCOPED_TRACE(change == Change::kFat ? "FAT" : "directory");
    TempDir dir;
    FatImage image = FatImage::floppy(dir, "floppy.img");
    image.copy_in("::/KEEP.TXT", text_bytes(100, 1));
    image.copy_in("::/HELLO.TXT", text_bytes(300, 2));
    image.remove("::/HELLO.TXT");
    const uint16_t keep = image.clusters("::/KEEP.TXT").front();

    ZelkProcess zelk({"--image", image.path(), "A:\\HELLO.TXT"});
    zelk.send("y");
    ASSERT_TRUE(zelk.wait_for("1st of 1 cluster (Yes/No/Quit)? >"))
        << zelk.out() << zelk.err();
    if (change == Change::kFat) {
      // Clusters 100 and 101 become end-of-chain marks in the first copy.
      patch_file(image.path(), image.fat_offset() + 150, "\xFF\xFF\xFF");
    } else {
      // KEEP.TXT, the first root entry, becomes KEEQ.TXT.
      const uint64_t root = image.cluster_offset(2) - 224 * 32;
      patch_file(image.path(), root + 3, "Q");
    }
    const std::string changed = image.snapshot();
    zelk.send("y");
    CommandResult r = zelk.finish();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(kVolumeChanged), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("done."), std::string::npos);
    EXPECT_TRUE(same_bytes(image.snapshot(), changed));
    EXPECT_EQ(keep, 2);
  }
}

// Without a controlling terminal the console stream (prompts, entry lines,
// messages) is standard output, while key echoes, the view of the file's
// start and a fatal error go to standard error. The file is text in its
// first cluster and zeros after, so the text mode finds no cluster to link.
TEST(RealImageRecovery, StreamsAndFatalErrorWithoutTerminal) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  std::string file = "VIEWED TEXT\n" + text_bytes(cluster - 12, 1);
  file += std::string(2 * cluster, '\0');
  image.copy_in("::/HALF.TXT", file);
  image.remove("::/HALF.TXT");
  const std::string before = image.snapshot();

  CommandResult r = run_zelk({"--image", image.path(), "A:\\HALF.TXT"}, "yt");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string out = strip_escapes(r.out);
  EXPECT_NE(out.find("?ALF.TXT"), std::string::npos) << out;
  EXPECT_NE(out.find("(y/n/q)? >\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clusters (Text/"), std::string::npos) << out;
  EXPECT_EQ(out.find("VIEWED TEXT"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
  EXPECT_EQ(r.err.find("(y/n/q)"), std::string::npos) << r.err;
  const size_t echo = r.err.find('y');
  const size_t view = r.err.find("VIEWED TEXT");
  const size_t fatal = r.err.find("Error: reached final cluster\r\n");
  EXPECT_NE(view, std::string::npos) << r.err;
  EXPECT_NE(fatal, std::string::npos) << r.err;
  EXPECT_TRUE(echo < view && view < fatal) << r.err;
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

struct Refusal {
  const char* name;
  const char* argument;
  const char* answers;
  int status;
  const char* shown;  // on standard output or standard error
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class RealImageRefusal : public ::testing::TestWithParam<Refusal> {};

// Each way of saying no, or of running out of answers, leaves every byte of
// the image as it was.
TEST_P(RealImageRefusal, ImageUnchanged) {
  const Refusal& c = GetParam();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  place_story_around_binary(image);
  image.remove("::/HELLO.TXT");
  const std::string before = image.snapshot();

  CommandResult r = run_zelk({"--image", image.path(), c.argument}, c.answers);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_TRUE(shows(r, c.shown)) << c.shown << "\n--- stdout:\n"
                                 << r.out << "\n--- stderr:\n"
                                 << r.err;
  EXPECT_EQ(r.out.find("done."), std::string::npos);
  EXPECT_EQ(r.out.find("No match."), std::string::npos);
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

const Refusal kRefusals[] = {
    {"OfferNo", "A:\\HELLO.TXT", "n", 0, "(y/n/q)? >"},
    {"OfferQuit", "A:\\HELLO.TXT", "q", 3, "(y/n/q)? >"},
    {"OneClusterNo", "A:\\HELLO.TXT", "yn", 0, "1st of 1 cluster"},
    {"OneClusterQuit", "A:\\HELLO.TXT", "yq", 0, "1st of 1 cluster"},
    {"ChainingNo", "A:\\STORY.TXT", "yn", 0, "1st of 3 clusters"},
    {"ChainingQuit", "A:\\STORY.TXT", "yq", 0, "1st of 3 clusters"},
    {"ManualQuitThenNoHalfFile", "A:\\STORY.TXT", "ymnnyqn", 0,
     "create half unremoved file? (Yes/No)>"},
    {"EndOfInputAtOffer", "A:\\HELLO.TXT", "", 1, kEndOfInput},
    {"EndOfInputAtFirstCharacter", "A:\\*.TXT", "y", 1, kEndOfInput},
    {"EndOfInputAtChaining", "A:\\STORY.TXT", "y", 1, kEndOfInput},
    {"EndOfInputInManualMode", "A:\\STORY.TXT", "ymny", 1, kEndOfInput},
    {"EndOfInputAtHalfFile", "A:\\STORY.TXT", "ymq", 1, kEndOfInput},
};

INSTANTIATE_TEST_SUITE_P(Prompts, RealImageRefusal,
                         ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelk::e2e
