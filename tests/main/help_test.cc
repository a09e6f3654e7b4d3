// The banner, the usage and both help screens, byte for byte, as whole
// program runs; the Linux-style --help against the option scan.

#include <gtest/gtest.h>
#include <iconv.h>

#include <ostream>
#include <string>
#include <vector>

#include "dialog/help_texts.h"
#include "dialog/version.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

// Runs the program on a fresh fake platform for each command line and compares all its console
// output with texts spelled out here. The Japanese screen is kept in UTF-8 and goes through
// to_cp932 before the comparison. The last two tests instead take kLinuxHelp from the program, and
// check it against the letters run_zelk accepts and against the terminal width. The banner has a
// second use there: output that begins with it, together with status 1, marks a refused command
// line.
const char kBannerLine[] =
    "ZELK Ver." ZELK_VERSION " Copyright (C) The ZELK developers\n";

// The same four lines open kEnglishHelp and are spelled out again there, so a changed option line
// has to be edited in both.
const char kUsage[] =
    "Usage : zelk [-options] <file name>\n"
    "-q    : display deleted entries\n"
    "-h    : show more help\n"
    "-j    : show more help in Japanese\n";

// Compared byte for byte, including the spelling and the blank before the line end after "uses";
// any edit has to be made in the program's text as well.
const char kEnglishHelp[] =
    "Usage : zelk [-options] <file name>\n"
    "-q    : display deleted entries\n"
    "-h    : show more help\n"
    "-j    : show more help in Japanese\n"
    "-tN   : set TAB width to N if text (default 4)\n"
    "-lN   : set screen lines to N      (default 24)\n"
    "\n"
    "If removed file consisted of 1 cluster, ZELK just recovers the file,\n"
    "but otherwise chains clusters.  To search unused cluster, ZELK uses \n"
    "following several ways.\n"
    "\n"
    "- Automatic      Chain clusters sequentially with no thought.\n"
    "- Text Auto      Chain clusters which contains only printable "
    "charactors.\n"
    "- Jananese Auto  Chain clusters which contains Kanji and Kana, too.\n"
    "- Binary Auto    Chain clusters which contains UNPRINTABLE charactors.\n"
    "- LHarc Auto     Search LHarc headers to chain clusters.\n"
    "- Format Auto    Chain clusters that the file's format proves.\n"
    "- Manual         Print/Dump boundary of two clusters and inquire.\n"
    "\n"
    "Although zelk is very powerful, do not think zelk is almighty!\n";

// Written here in UTF-8 and converted by the C library, so that the test
// does not share the program's byte strings. The line of mode A has five
// spaces and one ideographic space after its parenthesis.
const char kJapaneseHelpUtf8[] =
    "使用法 : zelk [-options] <file name>\n"
    "-q    : 消されたファイルの一覧\n"
    "-h    : 英語版ヘルプ\n"
    "-j    : 日本語版ヘルプ\n"
    "-tN   : タブ幅を N にする     (標準は 4)\n"
    "-lN   : 画面の行数を N にする (標準は24)\n"
    "\n"
    "ZELK は消去された MS-DOS のファイルを、たとえクラスタが不連続になって\n"
    "いようとも復活させます。１クラスタからなるファイルの復活では問題はない\n"
    "のですが、複数クラスタにまたがるファイルの場合、使用されていないクラス\n"
    "タを繋ぎ合わせるためにいくつかの方法を用います。\n"
    "\n"
    "- A (全自動)     \u3000使用されていないクラスタをただ順番に繋ぎます。\n"
    "- T (テキスト自動) ローマ字と記号のみで構成されているクラスタを仮定します。\n"
    "- J (日本語自動)   表示可能な文章で構成されているクラスタを仮定します。\n"
    "- B (バイナリ自動) 表示不可能なコードを含むクラスタを仮定します。\n"
    "- L (lharc 自動)   lharc の圧縮ファイルを仮定して復元します。\n"
    "- F (形式自動)     ファイル形式の構造を検証してクラスタを繋ぎます。\n"
    "- M (手動)         クラスタ境界を表示／ダンプして問い合わせてきます。\n"
    "\n"
    "zelk はかなり強力に作られておりますが、だからといって油断は禁物です！\n";

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Twice the input size is always enough: a CP932 character takes at most two bytes, and each
  // character has at least one byte in UTF-8.
  std::string out(utf8.size() * 2, '\0');
  // iconv takes a pointer to non-const input but only reads the bytes, hence the cast.
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* put = out.data();
  size_t out_left = out.size();
  // The call moves put forward and lowers out_left by the bytes written. It returns -1 for a
  // character CP932 cannot express, so a bad edit of the expected text fails here and not just in
  // the comparison.
  EXPECT_NE(iconv(cd, &in, &in_left, &put, &out_left), static_cast<size_t>(-1));
  iconv_close(cd);
  // Cuts off the unused zeros. A lone 使 is three bytes in UTF-8: the buffer has six, four are left
  // over, and the result is two bytes long.
  out.resize(out.size() - out_left);
  return out;
}

struct Result {
  int status;
  std::string console;
};

Result run(const std::vector<std::string>& args, bool bad = false) {
  FakePlatform fake;
  PlatformScope scope(fake);
  int status = run_zelk(fake.drives(), args, bad);
  // Usage and help have to go to the console output; text on the directly written screen fails
  // every test that uses this helper.
  EXPECT_EQ(fake.screen_text(), "");
  return {status, fake.console_text()};
}

// Without arguments the banner comes first and the status is 1; the help screens below have no
// banner and end with 0.
TEST(Banner, GoldenLineThenUsageWithStatus1) {
  Result r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, std::string(kBannerLine) + kUsage);
}

struct HelpCase {
  std::vector<std::string> args;
  // Handed to run_zelk as its third argument, apart from args, so a case can have a bad long
  // option that its argument list does not show.
  bool bad_long_option;
  bool japanese;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failed case, so it has to stay in the namespace of HelpCase. The flag carries no text of its
// own; --bogus stands for it.
void PrintTo(const HelpCase& c, std::ostream* os) {
  *os << "zelk";
  if (c.bad_long_option) *os << " --bogus";
  for (const auto& a : c.args) *os << ' ' << a;
}

class HelpScreen : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpScreen, IsWrittenWholeAndEndsWithStatus0) {
  const HelpCase& c = GetParam();
  Result r = run(c.args, c.bad_long_option);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            c.japanese ? to_cp932(kJapaneseHelpUtf8) : std::string(kEnglishHelp));
}

// Together the cases fix that upper and lower case are equal, that -help works like -h, and that
// neither an unknown short option nor a bad long one keeps the help from being shown.
INSTANTIATE_TEST_SUITE_P(
    Options, HelpScreen,
    testing::Values(HelpCase{{"-h"}, false, false},
                    HelpCase{{"-H"}, false, false},
                    HelpCase{{"-help"}, false, false},
                    // The help comes before any file argument is looked at.
                    HelpCase{{"-h", "a.txt"}, false, false},
                    HelpCase{{"-x", "-h"}, false, false},
                    HelpCase{{"-h"}, true, false},
                    HelpCase{{"-j"}, false, true},
                    HelpCase{{"-t8", "-J", "a.txt"}, false, true}));

// The parameterised cases are registered as Options/HelpScreen, so this plain test forms a
// separate suite and does not use the fixture class.
TEST(HelpScreen, JapaneseIsTheSameWithTheJapaneseCountryCode) {
  FakePlatform fake;
  fake.set_country_code(81);
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), {"-j"}, false), 0);
  EXPECT_EQ(fake.console_text(), to_cp932(kJapaneseHelpUtf8));
}

// Each letter is tried on the scan: one that is not a bad command line must
// have its line in --help, so an option added to the scan alone fails here.
TEST(LinuxHelp, ListsEveryOptionTheScanTakes) {
  const std::string help = kLinuxHelp;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    FakePlatform fake;
    // With a disk in A: an accepted option gets past the command line to a file that does not
    // exist, and what it prints then can be told from the usage text.
    fake.add_image(test::ImageBuilder::floppy_1440().build());
    PlatformScope scope(fake);
    const std::string option = std::string("-") + letter;
    const int status = run_zelk(fake.drives(), {option, "A:\\NONE.TXT"}, false);
    // rfind with position 0 can match at the very start only, so this asks whether the output
    // begins with the banner.
    const bool bad =
        status == 1 && fake.console_text().rfind(kBannerLine, 0) == 0;
    if (bad) continue;
    // The option has to begin a line, after two blanks; a mention in the middle of some other
    // option's description does not count.
    EXPECT_NE(help.find("\n  " + option), std::string::npos) << option;
  }
}

TEST(LinuxHelp, FitsAnEightyColumnTerminal) {
  const std::string help = kLinuxHelp;
  size_t start = 0;
  for (size_t end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The line end is not counted, so 79 bytes is the longest line that passes.
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  }
  // The loop leaves start just after the last line end. For "ab\ncd" that is 3 while the size is
  // 5: the tail was never measured, and this check reports it.
  EXPECT_EQ(start, help.size()) << "the last line has no line end";
}

}  // namespace
}  // namespace zelk
