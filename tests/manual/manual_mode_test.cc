// The manual mode driven by scripted keys on a floppy whose clusters are
// known: after each script the whole FAT image and the result are checked.
// Then the texts the dialog draws: the prompt, the separator, the
// head-and-prompt redraw, its messages and the help.

#include "manual/manual_mode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "chain/classify.h"
#include "console/settings.h"
#include "recover/chain_transaction.h"
#include "volume/drive_context.h"
#include "manual/boundary_view.h"
#include "manual/string_search.h"
#include "support/fake_platform.h"
#include "os/program_exit.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

// The floppy (512-byte clusters, highest cluster 2848 = B20h):
//   2  a live file           10  the deleted file's first cluster
//   11 a live file           13  marked bad
// every other cluster free. Clusters 2 to 40 hold text without line feeds,
// each tagged with its number; a few hold the texts the searches look for.
constexpr uint16_t kFirst = 10;
constexpr uint32_t kFiveClusters = 5 * 512;
constexpr uint16_t kHighest = 2848;

std::vector<uint8_t> cluster_text(uint16_t n) {
  char tag[8];
  std::snprintf(tag, sizeof tag, "<%03X>", n);
  std::string text(512, static_cast<char>('a' + n % 26));
  text.replace(0, 5, tag);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

ImageBuilder make_floppy() {
  ImageBuilder image = ImageBuilder::floppy_1440();
  for (uint16_t n = 2; n <= 40; ++n) image.cluster_data(n, cluster_text(n));
  image.fat(2, 0xFFFF).fat(11, 0xFFFF).fat(13, 0xFFF7);
  image.cluster_data(13, bytes_of("NEEDLE2"), 100);
  image.cluster_data(14, bytes_of("needle"), 300);
  image.cluster_data(30, bytes_of("needle"), 506);  // ends the cluster
  image.cluster_data(20, bytes_of("line\nnext"), 200);
  image.cluster_data(21, bytes_of("a\\b"), 200);
  image.cluster_data(22, bytes_of("ab"), 200);
  // Split over the boundary of two free clusters: never found.
  image.cluster_data(24, bytes_of("spl"), 509);
  image.cluster_data(25, bytes_of("it!"), 0);
  return image;
}

class ManualModeTest : public ::testing::Test {
 protected:
  ManualModeTest() : image_(make_floppy()) {}
  ~ManualModeTest() override { close_drive(context_); }

  void open(uint16_t first, uint32_t size) {
    first_ = first;
    size_ = size;
    ASSERT_EQ(fake_.add_image(image_.build()), 1);
    open_drive_with_buffers(context_, fake_.drives(), 0);
    context_.settings = &settings;
    read_and_classify(context_, first, size);
  }
  // The proposal linked as the recovery links it; the bytes chained.
  uint32_t run() {
    const ProposedChain chain = manual_mode(context_, size_, first_);
    apply_chain(context_, chain);
    return chain.chained_bytes;
  }

  // Every entry from 2 to the highest cluster: the image's own value unless
  // the script changed it.
  void expect_fat(const std::map<uint16_t, Cluster>& changed) {
    for (uint16_t n = 2; n <= kHighest; ++n) {
      auto it = changed.find(n);
      const uint16_t raw = image_.fat_entry(n);
      const Cluster expected = it != changed.end() ? it->second
                               : raw >= 0xFFF7      ? raw + 0x0FFF0000u
                                                    : raw;
      ASSERT_EQ(get_fat_entry(context_, n), expected) << "cluster " << n;
    }
  }

  std::string console() const { return fake_.console_text(); }
  int count_of(const std::string& needle) const {
    const std::string text = fake_.transcript();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  ImageBuilder image_;
  FakePlatform fake_;
  PlatformScope scope_{fake_};
  Settings settings;
  RecoveryContext context_;
  uint16_t first_ = 0;
  uint32_t size_ = 0;
};

struct Script {
  const char* name;
  const char* keys;  // given when asked; "k" answers a "hit any key"
  std::map<uint16_t, Cluster> fat;
  uint32_t result;
};

void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class Scripts : public ManualModeTest,
                public ::testing::WithParamInterface<Script> {};

TEST_P(Scripts, LeaveTheFatAndTheResult) {
  const Script& s = GetParam();
  open(kFirst, kFiveClusters);
  fake_.answer(s.keys);
  EXPECT_EQ(run(), s.result);
  expect_fat(s.fat);
  EXPECT_EQ(fake_.keys_left(), 0u);
}

constexpr Cluster E = kEndOfChain;

INSTANTIATE_TEST_SUITE_P(
    Keys, Scripts,
    ::testing::Values(
        Script{"QuitAtOnce", "q", {{10, E}}, 512},
        // The first candidate is 12 (11 is in use); 13 is bad.
        Script{"YesUntilTheChainIsFull",
               "yyyy",
               {{10, 12}, {12, 14}, {14, 15}, {15, 16}, {16, E}},
               0},
        Script{"QuitAfterTwoYes", "yyq", {{10, 12}, {12, 14}, {14, E}}, 1536},
        Script{"NextPassesClustersInUse", "nyq", {{10, 14}, {14, E}}, 1024},
        // Prev from 12 offers the tail, whose entry is still free: refused.
        // Then 9, below the tail: taken, and then not cancellable.
        Script{"PrevToTheTailIsRefusedAndBelowItCannotBeCancelled",
               "pykpycq",
               {{10, 9}, {9, E}},
               1024},
        Script{"TopOffersClusterTwoInUseWhichIsRefused", "tykq", {{10, E}},
               512},
        Script{"GoInRange", "g1a\ryq", {{10, 0x1A}, {0x1A, E}}, 1024},
        // Next on the last free cluster of the disk keeps it.
        Script{"GoToTheHighestClusterAndNextStaysThere", "gB20\rnyq",
               {{10, kHighest}, {kHighest, E}},
               1024},
        // Nothing free below cluster 2: the first free cluster above it.
        Script{"PrevFromClusterTwo", "tpyq", {{10, 3}, {3, E}}, 1024},
        Script{"GoOutOfRangeOrNotHexKeepsTheCandidate",
               "g1\rkg0\rkg\rkgb21\rkgzz\rkg12x\rkg100000000A\rkyq",
               {{10, 12}, {12, E}},
               1024},
        Script{"GoToAClusterOfTheChainIsRefused", "yyga\rykq",
               {{10, 12}, {12, 14}, {14, E}},
               1536},
        Script{"SearchThenSOffThenPlainNext", "sneedle\rysnyq",
               {{10, 14}, {14, 16}, {16, E}},
               1536},
        // While the text is set, Next searches on from the candidate; the
        // match in the last bytes of cluster 30 counts.
        Script{"NextSearchesWhileTheTextIsSet", "sneedle\rynyq",
               {{10, 14}, {14, 30}, {30, E}},
               1536},
        Script{"SearchForALineFeed", "sline\\nnext\ryq", {{10, 20}, {20, E}},
               1024},
        Script{"SearchForABackslash", "sa\\\\b\ryq", {{10, 21}, {21, E}},
               1024},
        Script{"UnknownEscapeIsDropped", "sa\\xb\ryq", {{10, 22}, {22, E}},
               1024},
        Script{"NotFoundKeepsTheCandidate", "snothere\rkyq",
               {{10, 12}, {12, E}},
               1024},
        Script{"TextSplitOverTwoClustersIsNotFound", "sspli\rkyq",
               {{10, 12}, {12, E}},
               1024},
        Script{"EmptyTextLeavesTheSearchOff", "s\\\rnyq", {{10, 14}, {14, E}},
               1024},
        Script{"BadClustersAreSkippedBySearch", "sNEEDLE2\rkyq",
               {{10, 12}, {12, E}},
               1024},
        // With ignore skip cluster the search reaches the bad cluster; it
        // is offered but may not be linked.
        Script{"IgnoreSkipClusterSearchesBadClusters", "\tsNEEDLE2\rykq",
               {{10, E}},
               512},
        Script{"CancelTakesBackTheLastYes", "ycq", {{10, E}}, 512},
        Script{"CancelAfterTwoYes", "yycq", {{10, 12}, {12, E}}, 1024},
        Script{"CancelWithNothingToTakeBack", "cq", {{10, E}}, 512},
        Script{"IgnoreFileSizeGoesOnPastTheCount", "\x13yyyyyq",
               {{10, 12}, {12, 14}, {14, 15}, {15, 16}, {16, 17}, {17, E}},
               6 * 512},
        // Past the count, ignore file size turned off: the next Yes ends the
        // dialog, and the chain is longer than the file says.
        Script{"PastTheCountThenSizeOffGivesTheLongerChain",
               "\x13yyyyy\x13y",
               {{10, 12}, {12, 14}, {14, 15}, {15, 16}, {16, 17}, {17, 18},
                {18, E}},
               7 * 512},
        Script{"DispCancelledAtEitherQuestion", "dcdpcdncq", {{10, E}}, 512},
        Script{"DispDumpOfBothClustersWithTheirPager", "dpd kdnd kq",
               {{10, E}},
               512},
        Script{"DispPrintOfBothClusters", "dppkdnpkq", {{10, E}}, 512},
        Script{"RedrawKeys", "hk\x0c\x1a\x0c" "Y" "Q", {{10, 12}, {12, E}},
               1024}),
    [](const ::testing::TestParamInfo<Script>& info) {
      return info.param.name;
    });

TEST_F(ManualModeTest, PromptAndSeparatorText) {
  open(0xA3E, kFiveClusters);
  fake_.answer("q");
  EXPECT_EQ(run(), 512u);
  const std::string text = console();
  EXPECT_EQ(text.rfind("\x1b[2J", 0), 0u);
  EXPECT_NE(text.find("\x1b[33m-- (cluster 0A3EH) is followed by "
                      "--------------------------------------------\n\x1b[m"),
            std::string::npos);
  const std::string prompt =
      "\x1b[33m-- (cluster 0A3FH) 2nd of 5 "
      "(Yes/Next/Search/Help-more/Quit)>\x1b[m";
  ASSERT_GE(text.size(), prompt.size());
  EXPECT_EQ(text.substr(text.size() - prompt.size()), prompt);
  EXPECT_EQ(fake_.screen_text().back(), 'q');  // the echo
}

TEST_F(ManualModeTest, ClusterCountIsNotCutTo16Bits) {
  open(kFirst, 0x80000000u);
  fake_.answer("q");
  EXPECT_EQ(run(), 512u);
  EXPECT_NE(console().find("-- (cluster 000CH) 2nd of 4194304 (Yes/"),
            std::string::npos);
}

// The file's first cluster is 2 and every other cluster is in use: the only
// candidate is the tail itself, and Prev keeps it.
TEST_F(ManualModeTest, PrevWithNothingFreeAboveClusterTwoKeepsIt) {
  for (uint16_t n = 3; n <= kHighest; ++n) image_.fat(n, 0xFFFF);
  open(2, kFiveClusters);
  fake_.answer("pykq");
  EXPECT_EQ(run(), 512u);
  expect_fat({{2, E}});
  EXPECT_EQ(count_of("-- (cluster 0002H) 2nd of 5"), 3);
}

TEST_F(ManualModeTest, SearchOnShowsSOffAndSOffShowsSearchAgain) {
  open(kFirst, kFiveClusters);
  fake_.answer("sneedle\rsq");
  run();
  const std::string text = console();
  const size_t on = text.find("(Yes/Next/S..Off/Help-more/Quit)>");
  ASSERT_NE(on, std::string::npos);
  EXPECT_NE(text.find("(Yes/Next/Search/Help-more/Quit)>", on),
            std::string::npos);
  EXPECT_NE(text.find("\x1b[33m\nstring>\x1b[m"), std::string::npos);
}

TEST_F(ManualModeTest, MovingTheCandidateRedrawsOnlyHeadAndPrompt) {
  open(kFirst, kFiveClusters);
  // The tail's text stops at column 32, so each 192-byte head ends at
  // column 224: three screen lines up to the prompt.
  fake_.answer("n" "g1a\r" "dc" "dpc" "q");
  run();
  const std::string text = console();
  EXPECT_EQ(count_of("\x1b[2J"), 1);
  const char* moves[] = {"\x1b[79D\x1b[3A\x1b[0J", "\x1b[79D\x1b[4A\x1b[0J",
                         "\x1b[79D\x1b[5A\x1b[0J", "\x1b[79D\x1b[6A\x1b[0J"};
  size_t at = 0;
  for (const char* move : moves) {
    at = text.find(move, at);
    ASSERT_NE(at, std::string::npos) << move + 6;
  }
  // The head starts after the carried 32 columns.
  EXPECT_NE(fake_.screen_text().find(std::string(32, ' ') + "<00E>"),
            std::string::npos);
}

TEST_F(ManualModeTest, RefusalAndRangeMessages) {
  open(kFirst, kFiveClusters);
  fake_.answer("tyk" "g1\rk" "q");
  run();
  const std::string text = console();
  EXPECT_NE(text.find("\x1b[33m\r--- cluster in use --->\x1b[m"),
            std::string::npos);
  EXPECT_NE(text.find("\x1b[33m\ncluster(hex)>\x1b[m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[33m\r--- cluster number out of range (2 - "
                      "\x1b[m\x1b[33m2848\x1b[m\x1b[33m) --->\x1b[m"),
            std::string::npos);
  // Both redraw head and prompt only; the candidate stayed at cluster 2.
  EXPECT_EQ(count_of("\x1b[2J"), 1);
  EXPECT_EQ(count_of("\x1b[33m-- (cluster 0002H) 2nd of 5"), 3);
}

TEST_F(ManualModeTest, DirectoryClusterMarkedFreeIsNeitherOfferedNorLinked) {
  open(kFirst, kFiveClusters);
  context_.directory_cluster.clear();
  context_.directory_cluster.insert(12);  // a damaged directory chain
  fake_.answer("gc\r" "yk" "nyq");
  EXPECT_EQ(run(), 1024u);
  expect_fat({{10, 14}, {14, E}});
}

TEST_F(ManualModeTest, CancelNeverRewritesAForeignClusterPointingAtTheTail) {
  // Damage: cluster 12 belongs to no file of ours but points at 14.
  image_.fat(12, 14);
  open(kFirst, kFiveClusters);
  fake_.answer("ycq");  // the first candidate is 14
  EXPECT_EQ(run(), 1024u);
  expect_fat({{10, 14}, {14, E}});
}

TEST_F(ManualModeTest, CancelShowsTheOldTailAgain) {
  open(kFirst, kFiveClusters);
  fake_.answer("ycq");
  run();
  const std::string text = fake_.transcript();
  const size_t last_screen = text.rfind("\x1b[2J");
  ASSERT_NE(last_screen, std::string::npos);
  const std::string redrawn = text.substr(last_screen);
  // Cluster 10's text, not that of the cluster given up (12).
  EXPECT_EQ(redrawn.find(std::string(80, 'k')), 4u);
  EXPECT_NE(redrawn.find("-- (cluster 000AH) is followed by"),
            std::string::npos);
  EXPECT_NE(redrawn.find("-- (cluster 000CH) 2nd of 5"), std::string::npos);
}

TEST_F(ManualModeTest, DispShowsTheWholeClusterThenTheWholeScreen) {
  open(kFirst, kFiveClusters);
  fake_.answer("dpd k" "q");
  run();
  const std::string text = fake_.transcript();
  EXPECT_NE(text.find("\x1b[33m\nPrev/Next/Cancel?>\x1b[m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[33mDump/Print/Cancel?>\x1b[m"), std::string::npos);
  // 32 dump lines of the tail's cluster, a pause after the 23rd.
  EXPECT_NE(text.find("3C 30 30 41 3E 6B 6B 6B - "), std::string::npos);
  EXPECT_EQ(count_of("--more--"), 1);
  const size_t key = text.find("\x1b[33m\nhit any key.>\x1b[m");
  ASSERT_NE(key, std::string::npos);
  EXPECT_NE(text.find("\x1b[2J", key), std::string::npos);
}

TEST_F(ManualModeTest, ShellEscapeAndTogglesLastBeyondTheFile) {
  open(kFirst, kFiveClusters);
  fake_.answer("\x1a\t\x13" "q");
  run();
  EXPECT_EQ(fake_.shell_escape_count(), 1);
  EXPECT_EQ(settings.ignore_skip_cluster, 1);
  EXPECT_EQ(settings.ignore_file_size, 1);
  EXPECT_EQ(count_of("\x1b[2J"), 4);
}

TEST_F(ManualModeTest, IgnoreFileSizeShowsTheHeadAsAWholeClusterDump) {
  // A file of two clusters: after the Yes the chain is full, so the next
  // candidate is judged over no bytes and shown as a 160-byte dump.
  open(kFirst, 513);
  fake_.answer("\x13yq");
  EXPECT_EQ(run(), 1024u);
  EXPECT_NE(console().find("3rd of 2"), std::string::npos);
  EXPECT_NE(fake_.transcript().find("3C 30 30 45 3E 6F 6F 6F - "),
            std::string::npos);
}

TEST_F(ManualModeTest, LastClusterIsJudgedOnTheFileBytesAndYesEndsTheChain) {
  // One byte in the second cluster: its text head shows that byte alone.
  open(kFirst, 513);
  fake_.answer("y");
  EXPECT_EQ(run(), 0u);
  expect_fat({{10, 12}, {12, E}});
  EXPECT_NE(console().find("2nd of 2"), std::string::npos);
  EXPECT_NE(fake_.screen_text().find(std::string(32, ' ') + "<y"),
            std::string::npos);
}

TEST_F(ManualModeTest, FileOfOneClusterIsClosedAtOnce) {
  open(kFirst, 512);
  EXPECT_EQ(run(), 0u);
  expect_fat({{10, E}});
  EXPECT_EQ(console(), "\n");
}

TEST_F(ManualModeTest, TypedAheadKeyCutsTheViewsShortAndAnswersThePrompt) {
  image_.cluster_data(12, bytes_of("one\ntwo\nthree\n"));
  open(kFirst, kFiveClusters);
  fake_.type_ahead("q");
  EXPECT_EQ(run(), 512u);
  EXPECT_EQ(fake_.screen_text().find("two"), std::string::npos);
}

// The search passes text clusters without judging them; the binary one it
// stops on is judged for the view and shown as a dump.
TEST_F(ManualModeTest, ClusterFoundBySearchIsShownAsItsOwnClass) {
  image_.cluster_data(50, bytes_of("BINNEEDLE"));
  open(kFirst, kFiveClusters);
  fake_.answer("sBINNEEDLE\ryq");
  EXPECT_EQ(run(), 1024u);
  expect_fat({{10, 50}, {50, E}});
  EXPECT_NE(fake_.screen_text().find("42 49 4E 4E 45 45 44 4C - 45 00 "),
            std::string::npos);
}

TEST_F(ManualModeTest, EscStopsTheSearchOnTheClusterBeingExamined) {
  open(kFirst, kFiveClusters);
  fake_.answer("snothere\r");
  fake_.type_ahead("\x1b");
  fake_.answer("yq");
  EXPECT_EQ(run(), 1024u);
  expect_fat({{10, 14}, {14, E}});  // 14 is the first cluster searched
}

// A key is looked for at the first cluster and then once per 256 KB read:
// behind another key, ESC stops the search 512 clusters of 512 bytes on.
TEST_F(ManualModeTest, EscBehindAnotherKeyStopsTheSearchAtTheNextLook) {
  open(kFirst, kFiveClusters);
  fake_.answer("snothere\r");
  fake_.type_ahead("x\x1b");
  fake_.answer("yq");
  EXPECT_EQ(run(), 1024u);
  // The search starts after the candidate 12 and steps over 13 (bad): the
  // first cluster searched is 14, the 513th 13 + 513.
  expect_fat({{10, 13 + 513}, {13 + 513, E}});
}

TEST_F(ManualModeTest, OtherKeysDuringTheSearchAreThrownAway) {
  open(kFirst, kFiveClusters);
  fake_.answer("sline\\nnext\r");
  fake_.type_ahead("x");
  fake_.answer("yq");
  EXPECT_EQ(run(), 1024u);
  expect_fat({{10, 20}, {20, E}});
}

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  std::string out(in.size() * 2 + 8, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t src_left = in.size();
  size_t dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left),
            static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

TEST(ManualHelp, ShiftJisTextsThenAKeyInJapan) {
  FakePlatform fake;
  PlatformScope scope(fake);
  fake.answer("k");
  Settings settings;
  settings.japanese_console = 1;
  show_manual_help(settings);
  const std::string help =
      "\tMANUAL MODE の使い方。\n"
      "　　Yes    このクラスタは正しいので次へ処理を進める\n"
      "　　Next   次のクラスタを探す\n"
      "　　Prev   一つ前のクラスタを探す\n"
      "　　Top    最初のクラスタを探す\n"
      "　　Disp   クラスタの全内容を表示する\n"
      "　　Search ある文字列を含んだクラスタを現在のクラスタ以降から探し出す\n"
      "　　Cancel 一回前の Yes の選択を元に戻す\n"
      "　　Quit   zelk の処理を中止する\n"
      "    ^I     ignore skip cluster         G      go cluster\n"
      "    ^S     ignore file size            ^Z     dos escape\n"
      "\t\n"
      "    クラスタのつなぎ目（線の上と下）が正しくつながる場合には y を押してゆ\n"
      "    けば復活できます。まちがえて y を押した場合には c で一つ前に戻れます。\n"
      "\n"
      "    クラスタのつなぎ目が不自然な場合は、\n"
      "    (1) n を次々に押していって正しいクラスタを探す。この時、まちがえて進み\n"
      "       すぎたら、p で戻る。\n"
      "    (2) t で一度ディスク先頭のクラスタに戻ってから、n で次々に探す。\n"
      "    (3) s で、復活候補のクラスタから、特定の文字列を探す。この時は、文字列\n"
      "       を指定した後、n で該当するクラスタを次々に探していきます。\n";
  const std::string expected = to_cp932(help);
  EXPECT_EQ(expected.substr(1, 11), "MANUAL MODE");
  EXPECT_EQ(fake.console_text(), expected + "\x1b[33m\nhit any key.>\x1b[m");
  EXPECT_EQ(fake.keys_left(), 0u);
  // The ideographic spaces are 81h 40h.
  EXPECT_EQ(expected.substr(expected.find('\n') + 1, 4), "\x81\x40\x81\x40");
}

TEST(ManualHelp, EnglishOutsideJapan) {
  FakePlatform fake;
  PlatformScope scope(fake);
  fake.answer("k");
  show_manual_help(Settings{});
  const std::string text = fake.console_text();
  EXPECT_EQ(text.rfind("\tHow to use the MANUAL MODE.\n"
                       "    Yes    this cluster is right: go on to the next one\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("    ^S     ignore file size            ^Z     dos escape\n"),
            std::string::npos);
  EXPECT_NE(text.find("giving the string, n finds one matching cluster after "
                      "another.\n\x1b[33m\nhit any key.>\x1b[m"),
            std::string::npos);
  // Plain ASCII, and no line wider than the 80-column screen.
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
  }
  for (const char c : text) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0);
  EXPECT_EQ(fake.keys_left(), 0u);
}

TEST(ParseHex, Values) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"1a", 0x1A},          {"1A", 0x1A},           {"0", 0},
      {"", 0},               {"ffff", 0xFFFF},       {"8000", 0x8000},
      {"10000", 0x10000},    {"000000000001a", 0x1A}, {"12 ", 0},
      {"g", 0},              {"\x82" "1", 0},        {"FFFFFFFF", 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF}, {"123456789abcdef", 0xFFFFFFFF},
      {"100000000z", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex(c.text), c.value) << c.text;
  }
}

TEST(SwapClusterBuffers, ExchangesBlocksAndCopiesTheClass) {
  RecoveryContext context;
  context.current_buffer = std::make_unique<uint8_t[]>(4);
  context.previous_buffer = std::make_unique<uint8_t[]>(4);
  uint8_t* current = context.current_buffer.get();
  uint8_t* previous = context.previous_buffer.get();
  context.current_class = 3;
  context.previous_class = 0;
  swap_cluster_buffers(context);
  EXPECT_EQ(context.previous_buffer.get(), current);
  EXPECT_EQ(context.current_buffer.get(), previous);
  EXPECT_EQ(context.previous_class, 3);
  EXPECT_EQ(context.current_class, 3);
}

TEST(ReadLine, CopiesTheTypedLine) {
  FakePlatform fake;
  PlatformScope scope(fake);
  fake.answer("1a\r" + std::string(200, 'x') + "\r");
  char line[kInputLineBytes];
  read_line(line);
  EXPECT_STREQ(line, "1a");
  read_line(line);
  EXPECT_EQ(std::strlen(line), 127u);
}

TEST(ManualModeFat16, GoAboveCluster7FFFh) {
  ImageBuilder image = ImageBuilder::fat16(60000, 1);
  ASSERT_TRUE(image.is_fat16());
  ASSERT_GT(image.highest_cluster(), 0x8000);
  FakePlatform fake;
  PlatformScope scope(fake);
  ASSERT_EQ(fake.add_image(image.build()), 1);
  RecoveryContext context;
  open_drive_with_buffers(context, fake.drives(), 0);
  read_and_classify(context, 2, 2048);
  fake.answer("g8000\ryq");
  const ProposedChain chain = manual_mode(context, 2048, 2);
  apply_chain(context, chain);
  EXPECT_EQ(chain.chained_bytes, 1024u);
  EXPECT_EQ(get_fat_entry(context, 2), 0x8000);
  EXPECT_EQ(get_fat_entry(context, 0x8000), kEndOfChain);
  close_drive(context);
}

}  // namespace
}  // namespace zelk
