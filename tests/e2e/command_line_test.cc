// The executable's own command line: the long options taken out before the
// DOS-style scan, with their screens and statuses.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "main/version.h"

namespace zelk::e2e {
namespace {

const char kEnglishHelpStart[] = "Usage : zelk [-options] <file name>\n-q ";
const char kBanner[] =
    "ZELK Ver." ZELK_VERSION " Copyright (C) The ZELK developers\n";

struct LongOptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out_start;  // what standard output begins with
  const char* out_holds = "";
};
void PrintTo(const LongOptionCase& c, std::ostream* os) { *os << c.name; }

class LongOptions : public testing::TestWithParam<LongOptionCase> {};

TEST_P(LongOptions, ScreenAndStatus) {
  const LongOptionCase& c = GetParam();
  CommandResult r = run_zelk(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongOptions,
    testing::Values(
        LongOptionCase{"help", {"--help"}, 0,
                       "Usage: zelk --image PATH [--image PATH]...",
                       "\n  --image PATH  a disk image file or block device"},
        LongOptionCase{"help_wins_over_a_file_name", {"a.txt", "--help"}, 0,
                       "Usage: zelk --image PATH"},
        LongOptionCase{"version", {"--version"}, 0, "zelk " ZELK_VERSION "\n"},
        // An unknown long option is a bad command line, as -x is: the help
        // still comes, a file name counts as absent.
        LongOptionCase{"unknown_then_h", {"--bogus", "-h"}, 0,
                       kEnglishHelpStart},
        LongOptionCase{"unknown_then_file", {"--bogus", "a.txt"}, 1,
                       std::string(kBanner) + "Usage : zelk"},
        LongOptionCase{"image_without_path", {"a.txt", "--image"}, 1,
                       std::string(kBanner) + "Usage : zelk"}),
    [](const testing::TestParamInfo<LongOptionCase>& info) {
      return std::string(info.param.name);
    });

TEST(LongOptions, StandAnywhereAndEndAtADoubleDash) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(900, 1));
  const uint16_t cluster = image.clusters("::/HELLO.TXT").front();
  const std::string attributes = image.attributes("::/HELLO.TXT");
  image.remove("::/HELLO.TXT");

  CommandResult r = run_zelk({"-q", "--image", image.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, entry_line("HELLO.TXT", attributes, 900, kDefaultEpoch,
                              cluster));
  // After "--" a long option is a file name for -q to list.
  r = run_zelk({"--image", image.path(), "--", "-q", "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, entry_line("HELLO.TXT", attributes, 900, kDefaultEpoch,
                              cluster));
}

}  // namespace
}  // namespace zelk::e2e

namespace zelk::e2e {
namespace {

// The Japanese help is Shift-JIS inside: a file or a pipe gets it in the
// locale's charset, UTF-8 on a UTF-8 locale and the bytes as they are on C.
TEST(RedirectedOutput, InTheLocalesCharset) {
  CommandResult r = run_zelk({"-j"}, "", "C.UTF-8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("使用法 : zelk [-options] <file name>\n", 0), 0u)
      << r.out.substr(0, 60);
  r = run_zelk({"-j"});
  EXPECT_EQ(r.out.rfind("\x8e\x67\x97\x70\x96\x40 : zelk [-options] <file name>\n", 0), 0u)
      << r.out.substr(0, 60);
}

}  // namespace
}  // namespace zelk::e2e
