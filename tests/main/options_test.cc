// The option scan and the statuses of the command line, as whole program
// runs on an empty floppy image.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/settings.h"
#include "dialog/version.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

// Drives run_zelk with argument lists against a fake platform and checks the settings it hands
// back, the exact console text, the status and the number of disk resets. The table-driven scan
// covers what each command line leaves behind, and the separate runs cover cases that need other
// drives, a deleted entry, a country code or two runs in a row. A second table checks
// option_number alone, since the number rules decide several rows of the first. In each run the
// PlatformScope is made before run_zelk is called.
const char kBannerAndUsage[] =
    "ZELK Ver." ZELK_VERSION " Copyright (C) The ZELK developers\n"
    "Usage : zelk [-options] <file name>\n"
    "-q    : display deleted entries\n"
    "-h    : show more help\n"
    "-j    : show more help in Japanese\n";

// Usage stands for status 1 with the banner, NoMatch for status 0 with "No match." on the empty
// image.
enum class Outcome { Usage, NoMatch };

struct OptionCase {
  std::vector<std::string> args;
  // Handed to run_zelk beside args, not inside them, so a row can combine it with any argument
  // list.
  bool bad_long_option;
  Outcome outcome;
  int16_t tab_width;
  int16_t screen_lines;
  uint16_t ignore_file_size;
};

// GoogleTest finds this by argument lookup and names a failing row by its command line; "--bogus"
// is shown only to make the flag visible.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << "zelk";
  if (c.bad_long_option) *os << " --bogus";
  for (const auto& a : c.args) *os << ' ' << a;
}

class OptionScan : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionScan, SettingsOutputAndStatus) {
  const OptionCase& c = GetParam();
  FakePlatform fake;
  fake.add_image(test::ImageBuilder::floppy_1440().build());
  PlatformScope scope(fake);

  // Filled by run_zelk through its last argument, so the values are those in force after the scan,
  // even when the run ends in the usage text.
  Settings settings;
  int status = run_zelk(fake.drives(), c.args, c.bad_long_option, {}, &settings);

  EXPECT_EQ(settings.tab_width, c.tab_width);
  EXPECT_EQ(settings.screen_lines, c.screen_lines);
  EXPECT_EQ(settings.ignore_file_size, c.ignore_file_size);
  if (c.outcome == Outcome::Usage) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fake.console_text(), kBannerAndUsage);
    // No file argument was looked at, and the disk was left alone.
    EXPECT_TRUE(fake.transfers().empty());
    EXPECT_EQ(fake.reset_count(), 0);
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake.console_text(), "No match.\n");
    // A listing flushes nothing; a scan flushes once at the end.
    EXPECT_EQ(fake.reset_count(), listing_only(c.args) ? 0 : 1);
  }
}

using O = Outcome;
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionScan,
    testing::Values(
        OptionCase{{}, false, O::Usage, 4, 24, 0},
        OptionCase{{"-t8"}, false, O::Usage, 8, 24, 0},
        OptionCase{{"-T8", "x"}, false, O::NoMatch, 8, 24, 0},
        OptionCase{{"-t0", "x"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-t", "x"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-tabc", "x"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-t-2", "x"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-t65536", "x"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-l65537", "x"}, false, O::NoMatch, 4, 1, 0},
        OptionCase{{"-l 30x", "-t+7", "x"}, false, O::NoMatch, 7, 30, 0},
        OptionCase{{"-f", "x"}, false, O::NoMatch, 4, 24, 1},
        OptionCase{{"-f", "-F", "x"}, false, O::NoMatch, 4, 24, 0},
        // After a bad option the options are still acted on, but the file
        // arguments count as absent.
        OptionCase{{"-x", "a.txt"}, false, O::Usage, 4, 24, 0},
        OptionCase{{"-", "a.txt"}, false, O::Usage, 4, 24, 0},
        OptionCase{{"-z", "-t8", "-f", "a.txt"}, false, O::Usage, 8, 24, 1},
        OptionCase{{"a.txt"}, true, O::Usage, 4, 24, 0},
        // Options end at the first file argument.
        OptionCase{{"x", "-t8", "-f"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"x", "y", "z"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-q"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-Q5"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-quiet", "-f"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-x", "-q", "B:\\"}, false, O::NoMatch, 4, 24, 0},
        OptionCase{{"-q"}, true, O::NoMatch, 4, 24, 0}));

// Plain tests may share the name OptionScan because the table's tests register as
// CommandLines/OptionScan.
TEST(OptionScan, QListsTheArgumentAfterItWhateverItBeginsWith) {
  FakePlatform fake;
  fake.add_image(test::ImageBuilder::floppy_1440().build());
  PlatformScope scope(fake);
  // B: is not mapped: listing it, not "*.*", is what fails.
  EXPECT_EQ(run_zelk(fake.drives(), {"-q", "B:\\", "-h"}, false), 1);
  EXPECT_EQ(fake.console_text(), "drive not found.\n");
  // Then, apart, the letters there are.
  EXPECT_EQ(fake.error_text(), "zelk: the drives are A: (image 0)\n");
  EXPECT_EQ(fake.reset_count(), 0);
}

TEST(OptionScan, FileArgumentsAfterTheFirstAreScannedEvenWithADash) {
  // "-q" after a file argument is a file name; it matches ?Q.
  auto image = test::ImageBuilder::floppy_1440();
  // Deleted, so its first byte is lost and "-q" can match on the second character alone.
  image.entry(0, "XQ         ", test::kAttrArchive, 5, 10, 0, 0, true);
  FakePlatform fake;
  fake.add_image(image.build());
  fake.answer("n");
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), {"a.txt", "-q"}, false), 0);
  // rfind from position 0 is a prefix test; the prompt after the entry line is not compared.
  EXPECT_EQ(fake.console_text().rfind("?Q  ", 0), 0u);
  // The "n" was consumed, so the entry was offered as in a scan.
  EXPECT_EQ(fake.keys_left(), 0u);
}

TEST(OptionScan, JapaneseCountryCodeSetsTheJapaneseConsole) {
  for (int code : {81, 1, 49}) {
    FakePlatform fake;
    fake.set_country_code(code);
    PlatformScope scope(fake);
    Settings settings;
    run_zelk(fake.drives(), {}, false, {}, &settings);
    EXPECT_EQ(settings.japanese_console, code == 81 ? 1 : 0) << code;
  }
}

// Both runs share one Settings object, so values left by the first would show if the second did
// not reset them.
TEST(OptionScan, EachRunStartsFromTheDefaults) {
  FakePlatform fake;
  PlatformScope scope(fake);
  Settings settings;
  run_zelk(fake.drives(), {"-t8", "-l50", "-f"}, false, {}, &settings);
  run_zelk(fake.drives(), {}, false, {}, &settings);
  EXPECT_EQ(settings.tab_width, 4);
  EXPECT_EQ(settings.screen_lines, 24);
  EXPECT_EQ(settings.ignore_file_size, 0);
}

struct NumberCase {
  const char* text;
  int16_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class OptionNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(OptionNumber, ReadsLikeASixteenBitAtoi) {
  EXPECT_EQ(option_number(GetParam().text), GetParam().value);
}

// The result is the low 16 bits read as signed: 1000000 - 15 * 65536 = 16960, and 32768 becomes
// -32768. Blanks are skipped only before the sign, so "- 3" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionNumber,
    testing::Values(NumberCase{"", 0}, NumberCase{"x3", 0}, NumberCase{"8", 8},
                    NumberCase{" \t\n12", 12}, NumberCase{"+7", 7},
                    NumberCase{"-2", -2}, NumberCase{"30x", 30},
                    NumberCase{"- 3", 0}, NumberCase{"32767", 32767},
                    NumberCase{"32768", -32768}, NumberCase{"65536", 0},
                    NumberCase{"65537", 1}, NumberCase{"-65535", 1},
                    NumberCase{"1000000", 16960},
                    // Wraps modulo 2^16 however long it is.
                    NumberCase{"99999999999999999999", -1}));

}  // namespace
}  // namespace zelk
