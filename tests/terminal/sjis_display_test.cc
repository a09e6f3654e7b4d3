#include "os/linux/sjis_display.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zelk {
namespace {

struct DisplayCase {
  const char* name;
  bool utf8;
  std::vector<std::string> writes;
  std::string shown;  // after finish()
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class SjisDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(SjisDisplayTest, Renders) {
  const DisplayCase& c = GetParam();
  SjisDisplay display(c.utf8);
  std::string out;
  for (const std::string& w : c.writes) display.write(w, out);
  display.finish(out);
  EXPECT_EQ(out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SjisDisplayTest,
    testing::Values(
        DisplayCase{"ascii_unchanged", true, {"a\\~ \t\r\n"}, "a\\~ \t\r\n"},
        DisplayCase{"double_byte", true, {"\x82\xa0"}, "\xe3\x81\x82"},
        DisplayCase{"ideographic_space", true, {"\x81\x40"}, "\xe3\x80\x80"},
        // The terminal draws the circled one in one column; the program
        // counts two.
        DisplayCase{"narrow_glyph_padded", true, {"\x87\x40"},
                    "\xe2\x91\xa0 "},
        DisplayCase{"half_width_kana", true, {"\xb1"}, "\xef\xbd\xb1"},
        DisplayCase{"pair_split_across_writes", true, {"ab\x82", "\xa0z"},
                    "ab\xe3\x81\x82z"},
        DisplayCase{"one_column_pair_no_meaning", true, {"\x85\x40"}, "?"},
        DisplayCase{"user_defined_area", true, {"\xf0\x40"}, "??"},
        DisplayCase{"bad_trail_byte", true, {"\x82\x20"}, "??"},
        DisplayCase{"lead_before_control", true, {"\x82\n"}, "?\n"},
        DisplayCase{"single_bytes_no_meaning", true, {"\x80\xa0\xfd\xff"},
                    "????"},
        DisplayCase{"lead_held_at_end", true, {"\x82"}, "?"},
        DisplayCase{"highlighted_name", true, {"\x1b[33m\x82\xa0\x1b[m"},
                    "\x1b[33m\xe3\x81\x82\x1b[m"},
        DisplayCase{"clear_homes_cursor", true, {"\x1b[2J"},
                    "\x1b[2J\x1b[H"},
        // The manual mode writes its cursor-up in three pieces.
        DisplayCase{"zero_cursor_up_dropped", true,
                    {"\x1b[79D\x1b[", "0", "A\x1b[0J"}, "\x1b[79D\x1b[0J"},
        DisplayCase{"cursor_up_kept", true, {"\x1b[", "3", "A", "\x1b[A"},
                    "\x1b[3A\x1b[A"},
        DisplayCase{"zero_left_dropped", true, {"\x1b[0D"}, ""},
        DisplayCase{"other_escape_passes", true, {"\x1b" "7x"}, "\x1b" "7x"},
        DisplayCase{"unfinished_sequence_at_end", true, {"\x1b[3"}, "\x1b[3"},
        DisplayCase{"raw_bytes_unchanged", false, {"\x82\xa0\x85\x40\x80"},
                    "\x82\xa0\x85\x40\x80"},
        DisplayCase{"raw_still_homes", false, {"\x1b[2J\x1b[0A"},
                    "\x1b[2J\x1b[H"}),
    [](const testing::TestParamInfo<DisplayCase>& info) {
      return std::string(info.param.name);
    });

// A long name is UTF-8 already: it passes as it is, after whatever was
// held, with "?" for what the terminal has no width for.
TEST(SjisDisplayUtf8, PassesLongNamesThrough) {
  SjisDisplay display(true);
  std::string out;
  display.write(std::string("a\x82"), out);
  const std::string name = "R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xcd\xb8\xe6";
  display.write_utf8(name.data(), name.size(), out);
  display.write(std::string("\x82\xa0"), out);
  display.finish(out);
  // U+0378 is unassigned; the last byte is a character cut short.
  EXPECT_EQ(out, "a?R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5??\xe3\x81\x82");
}

}  // namespace
}  // namespace zelk
