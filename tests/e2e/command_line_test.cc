// The executable's own command line: the long options taken out before the
// DOS-style scan, with their screens and statuses; and standard output that
// cannot be written.

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "dialog/version.h"

namespace zelk::e2e {
namespace {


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

const char kLinuxUsageStart[] = "Usage: zelk --image PATH [--image PATH]...";

struct BadLongOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const BadLongOptionCase& c, std::ostream* os) { *os << c.name; }

class BadLongOptions : public testing::TestWithParam<BadLongOptionCase> {};

// Wherever it stands, a bad long option ends the program before anything
// else is done: no listing, no help, no drive opened.
TEST_P(BadLongOptions, MessageUsageAndStatusOne) {
  const BadLongOptionCase& c = GetParam();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(900, 1));
  image.remove("::/HELLO.TXT");
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "IMG") a = image.path();
  }
  CommandResult r = run_zelk(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string first_line = std::string("zelk: ") + c.message + "\n";
  EXPECT_EQ(r.err.rfind(first_line + kLinuxUsageStart, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLongOptions,
    testing::Values(
        BadLongOptionCase{"before_q", {"--image", "IMG", "--bogus", "-q"},
                          "unknown option --bogus"},
        BadLongOptionCase{"after_q", {"--image", "IMG", "-q", "--bogus=1"},
                          "unknown option --bogus=1"},
        BadLongOptionCase{"before_h", {"--bogus", "-h"},
                          "unknown option --bogus"},
        BadLongOptionCase{"beside_help", {"--help", "--bogus"},
                          "unknown option --bogus"},
        BadLongOptionCase{"image_without_path", {"-q", "--image"},
                          "option --image needs a path"}),
    [](const testing::TestParamInfo<BadLongOptionCase>& info) {
      return std::string(info.param.name);
    });

// Standard output as a full disk, or a pipe whose reader is gone before the
// first byte: a FIFO opened for reading and writing, then closed for
// reading. With SIGPIPE ignored the write fails with EPIPE.
struct OutputFailureCase {
  const char* name;
  const char* prelude;  // shell commands before zelk
  const char* output;   // the redirection of standard output
  bool listing;         // -q of an image, else --help
  int status;
  const char* err;
};
void PrintTo(const OutputFailureCase& c, std::ostream* os) { *os << c.name; }

class OutputFailures : public testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailures, ReportedWithItsStatus) {
  const OutputFailureCase& c = GetParam();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(900, 1));
  image.remove("::/HELLO.TXT");
  const std::string fifo = dir.file("fifo");
  const std::string args =
      c.listing ? " --image " + quote(image.path()) + " -q" : " --help";
  CommandResult r = run_shell("mkfifo " + quote(fifo) + " && exec 4<>" +
                              quote(fifo) + " 5>" + quote(fifo) +
                              " && exec 4<&- && " + c.prelude + "exec " +
                              quote(ZELK_BINARY) + args + " " + c.output);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFailures,
    testing::Values(
        OutputFailureCase{"listing_to_full_disk", "", ">/dev/full 5>&-", true,
                          1,
                          "zelk: standard output: No space left on device\n"},
        OutputFailureCase{"help_to_full_disk", "", ">/dev/full 5>&-", false, 1,
                          "zelk: standard output: No space left on device\n"},
        OutputFailureCase{"listing_to_closed_pipe", "trap '' PIPE && ",
                          ">&5 5>&-", true, 1,
                          "zelk: standard output: Broken pipe\n"},
        OutputFailureCase{"help_to_closed_pipe", "trap '' PIPE && ",
                          ">&5 5>&-", false, 1,
                          "zelk: standard output: Broken pipe\n"},
        OutputFailureCase{"sigpipe_keeps_its_status", "", ">&5 5>&-", true,
                          128 + SIGPIPE, ""}),
    [](const testing::TestParamInfo<OutputFailureCase>& info) {
      return std::string(info.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    Table, LongOptions,
    testing::Values(
        LongOptionCase{"help", {"--help"}, 0,
                       "Usage: zelk --image PATH [--image PATH]...",
                       "\n  --image PATH  a disk image file or block device"},
        LongOptionCase{"help_names_copy_to", {"--help"}, 0, "Usage: zelk",
                       "\n  --copy-to=DIR recover into the folder DIR"},
        LongOptionCase{"help_names_undo_file", {"--help"}, 0, "Usage: zelk",
                       "\n  --undo-file=FILE\n"},
        LongOptionCase{"help_names_revert", {"--help"}, 0, "Usage: zelk",
                       "\n  --revert=FILE write the sectors saved in FILE"},
        LongOptionCase{"help_wins_over_a_file_name", {"a.txt", "--help"}, 0,
                       "Usage: zelk --image PATH"},
        LongOptionCase{"version", {"--version"}, 0, "zelk " ZELK_VERSION "\n"}),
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

// The prompts cannot be shown: the dialog ends before it takes an answer,
// and nothing is written.
TEST(OutputFailure, DialogEndsBeforeAnyAnswer) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  image.remove("::/HELLO.TXT");
  const std::string before = image.snapshot();
  CommandResult r = run_shell("printf yHy | exec " + quote(ZELK_BINARY) +
                              " --image " + quote(image.path()) +
                              " 'A:\\*.TXT' >/dev/full");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("zelk: standard output: No space left on device\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(image.snapshot() == before) << "zelk wrote to the image";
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

// mtools writes short names in code page 850: with --codepage=850 they are
// shown as such on a UTF-8 locale and matched from a UTF-8 argument, in
// either case.
TEST(CodePage, ShortNamesOfCodePage850ShownAndMatched) {
  for (const char* argument : {"A:\\CAFÉ.TXT", "A:\\café.txt", "A:\\CAF?.*"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    FatImage image = FatImage::floppy(dir, "floppy.img");
    image.copy_in("::/CAFÉ.TXT", "caf\xC3\xA9\r\n");
    image.remove("::/CAFÉ.TXT");

    CommandResult r = run_zelk({"--image", image.path(), "--codepage=850", "-q"},
                               "", "C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("?AFÉ.TXT      a-----", 0), 0u) << r.out;

    r = run_zelk({"--image", image.path(), "--codepage", "850", argument}, "yCy",
                 "C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r, "?AFÉ.TXT      a-----")) << r.out;
    EXPECT_TRUE(image.exists("::/CAFÉ.TXT")) << r.out;
    EXPECT_EQ(image.read_back("::/CAFÉ.TXT"), "caf\xC3\xA9\r\n");
    CommandResult fsck = image.check();
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }
}

TEST(CodePage, UnknownOnesAreRefused) {
  for (const char* page : {"--codepage=999", "--codepage=85x", "--codepage=UTF-8"}) {
    CommandResult r = run_zelk({page, "-q"});
    EXPECT_EQ(r.status, 1) << page;
    EXPECT_NE(r.err.find("zelk: unknown code page "), std::string::npos) << r.err;
  }
  EXPECT_EQ(run_zelk({"--codepage"}).status, 1);
}

// Standard output here is a pipe: under --color=auto (the default) no
// colour, as with ls and git; --color=always colours it whatever NO_COLOR
// says; the prompts themselves always stay. (On a terminal: tests/pty.)
TEST(Colour, OnlyOnATerminalUnlessAskedFor) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", "hello\r\n");
  image.remove("::/HELLO.TXT");
  const struct {
    const char* environment;
    const char* option;
    bool colour;
  } cases[] = {{"", "", false},
               {"", "--color=auto ", false},
               {"TERM=xterm ", "", false},
               {"", "--color=always ", true},
               {"NO_COLOR=1 ", "--color=always ", true},
               {"TERM=dumb ", "--color always ", true},
               {"", "--color=never ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + c.option);
    const CommandResult r =
        run_shell("printf n | " + std::string(c.environment) + ZELK_BINARY +
                  " " + c.option + "--image " + quote(image.path()) +
                  " 'A:\\HELLO.TXT'");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string both = r.out + r.err;
    EXPECT_NE(strip_escapes(both).find("(y/n/q)? >"), std::string::npos) << both;
    EXPECT_EQ(both.find("\x1b[33m") != std::string::npos, c.colour) << both;
    EXPECT_EQ(both.find("\x1b[m") != std::string::npos, c.colour) << both;
  }
  const CommandResult bad = run_zelk({"--color=sometimes", "-q"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("zelk: option --color needs auto, always or never\n"),
            std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace zelk::e2e

namespace zelk::e2e {
namespace {

// Volumes zelk does not read are named for what they are, not taken for a
// damaged boot sector.
TEST(ForeignVolumes, NtfsIsNamedAndExfatIsRead) {
  TempDir dir;
  const std::string exfat = dir.file("exfat.img");
  must_run("truncate -s 8M " + quote(exfat) + " && mkfs.exfat " + quote(exfat) +
           " >/dev/null");
  // What zelk looks at of an NTFS volume: its name in the boot sector.
  const std::string ntfs = dir.file("ntfs.img");
  must_run("truncate -s 1M " + quote(ntfs) + " && printf '\\353\\122\\220"
           "NTFS    ' | dd of=" + quote(ntfs) + " conv=notrunc 2>/dev/null && "
           "printf '\\125\\252' | dd of=" + quote(ntfs) +
           " bs=1 seek=510 conv=notrunc 2>/dev/null");
  CommandResult r = run_zelk({"--image", ntfs, "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: " + ntfs + ": an NTFS volume, not FAT12, FAT16 or FAT32\n");
  // An exFAT volume is a drive like a FAT one.
  r = run_zelk({"--image", exfat, "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A drive that is not there: the DOS words, then which drives there are
// and where they come from.
TEST(DriveNotFound, NamesTheDrivesThatExist) {
  TempDir dir;
  FatImage floppy = FatImage::floppy(dir, "floppy.img");
  FatImage card = FatImage::partitioned(dir, "card.img", 40);
  const CommandResult r = run_zelk(
      {"--image", floppy.path(), "--image", card.path(), "-q", "D:\\"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "drive not found.\n");
  EXPECT_EQ(r.err, "zelk: the drives are A: (" + floppy.path() + "), C: (" +
                       card.path() + ", partition 1)\n");
}

}  // namespace
}  // namespace zelk::e2e
