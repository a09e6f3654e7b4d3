/*
 * Feeds argument lists to extract_long_options() and checks how it splits them: long options end
 * up in fields of a LongOptions, and the other arguments stay in their order in remaining. The
 * parameterized test turns each table row into a test of its own, for images, flags, the --all
 * mode and errors. The plain test after it loops over a second table, for three options that carry
 * a single value.
 */
#include "os/linux/long_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dialog/chain_modes.h"

namespace zelk {
namespace {

using Args = std::vector<std::string>;

// Rows fill the members by position and may stop early, leaving the rest at their defaults. A row
// that sets all_mode must therefore spell out "", false, false, false before it, and a new member
// belongs at the end.
struct OptionsCase {
  const char* name;
  Args args;
  Args images;
  Args remaining;
  const char* error = "";
  bool help = false;
  bool version = false;
  bool recursive = false;
  // Stays 0 without --all and also when the mode is refused, as in --all=m.
  char all_mode = 0;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionsCase; without it a failure prints the raw bytes of the row.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class LongOptionsTest : public testing::TestWithParam<OptionsCase> {};

// All fields are compared, so a row also pins what must stay unset. After an error the split still
// counts: --bogus --worse reports the first and leaves neither in remaining.
TEST_P(LongOptionsTest, TakesOutLongOptions) {
  const OptionsCase& c = GetParam();
  LongOptions options = extract_long_options(c.args, batch_mode_keys());
  EXPECT_EQ(options.images, c.images);
  EXPECT_EQ(options.remaining, c.remaining);
  EXPECT_EQ(options.error, c.error);
  EXPECT_EQ(options.help, c.help);
  EXPECT_EQ(options.version, c.version);
  EXPECT_EQ(options.recursive, c.recursive);
  EXPECT_EQ(options.all_mode, c.all_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongOptionsTest,
    testing::Values(
        OptionsCase{"none", {"-q", "A:\\*.*"}, {}, {"-q", "A:\\*.*"}},
        OptionsCase{"image_after_q", {"-q", "--image", "x.img"}, {"x.img"},
                    {"-q"}},
        OptionsCase{"repeated_and_equals",
                    {"--image=a.img", "A:\\*.*", "--image", "b.img"},
                    {"a.img", "b.img"},
                    {"A:\\*.*"}},
        OptionsCase{"unknown_named", {"-h", "--bogus", "--worse"}, {}, {"-h"},
                    "unknown option --bogus"},
        OptionsCase{"case_matters", {"--Image", "x"}, {}, {"x"},
                    "unknown option --Image"},
        OptionsCase{"double_dash_ends", {"-q", "--", "--image", "x"}, {},
                    {"-q", "--image", "x"}},
        OptionsCase{"path_is_next_argument", {"--image", "--help"},
                    {"--help"}, {}},
        OptionsCase{"image_without_path", {"-q", "--image"}, {}, {"-q"},
                    "option --image needs a path"},
        OptionsCase{"image_equals_empty", {"--image="}, {}, {},
                    "option --image needs a path"},
        OptionsCase{"lone_dash_stays", {"-", "x"}, {}, {"-", "x"}},
        OptionsCase{"help", {"a", "--help"}, {}, {"a"}, "", true},
        OptionsCase{"version", {"--version"}, {}, {}, "", false, true},
        OptionsCase{"recursive_anywhere", {"-q", "A:\\", "--recursive"}, {},
                    {"-q", "A:\\"}, "", false, false, true},
        OptionsCase{"all_with_mode", {"--all=t", "A:\\*.*"}, {},
                    {"A:\\*.*"}, "", false, false, false, 't'},
        OptionsCase{"all_mode_apart_and_upper", {"--all", "L", "x"}, {},
                    {"x"}, "", false, false, false, 'l'},
        OptionsCase{"all_without_mode", {"--all"}, {}, {},
                    "option --all needs a mode"},
        OptionsCase{"all_unknown_mode", {"--all=m"}, {}, {},
                    "option --all needs a mode: a, t, j, b, l or f"},
        OptionsCase{"all_one_letter", {"--all=ta"}, {}, {},
                    "option --all needs a mode: a, t, j, b, l or f"}),
    [](const testing::TestParamInfo<OptionsCase>& info) {
      // Becomes the end of the test's name, so names must be unique and hold only letters, digits
      // and underscores.
      return std::string(info.param.name);
    });

// --copy-to, --undo-file and --revert take their value as --image does.
TEST(LongOptionsValues, TakeTheirValueInBothForms) {
  // No member has a default worth relying on here: rows spell out all six. In the second row -q is
  // the folder, not an option left over.
  const struct {
    Args args;
    std::string copy_to, undo_file, revert;
    Args remaining;
    std::string error;
  } cases[] = {
      {{"--copy-to=out", "A:\\*.*"}, "out", "", "", {"A:\\*.*"}, ""},
      {{"--copy-to", "-q", "x"}, "-q", "", "", {"x"}, ""},
      {{"--undo-file=u", "--revert", "r"}, "", "u", "r", {}, ""},
      {{"--copy-to="}, "", "", "", {}, "option --copy-to needs a folder"},
      {{"-q", "--revert"}, "", "", "", {"-q"}, "option --revert needs a file"},
      {{"--undo-file"}, "", "", "", {}, "option --undo-file needs a file"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its first argument, so args must not be empty.
    SCOPED_TRACE(c.args.front());
    LongOptions options = extract_long_options(c.args, batch_mode_keys());
    EXPECT_EQ(options.copy_to, c.copy_to);
    EXPECT_EQ(options.undo_file, c.undo_file);
    EXPECT_EQ(options.revert, c.revert);
    EXPECT_EQ(options.remaining, c.remaining);
    EXPECT_EQ(options.error, c.error);
  }
}

}  // namespace
}  // namespace zelk
