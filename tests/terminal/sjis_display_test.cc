#include "os/linux/sjis_display.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zelk {
namespace {

constexpr TerminalCharset kUtf8 = TerminalCharset::kUtf8;
constexpr TerminalCharset kShiftJis = TerminalCharset::kShiftJis;
constexpr TerminalCharset kOther = TerminalCharset::kOther;

struct DisplayCase {
  const char* name;
  TerminalCharset charset;
  std::vector<std::string> writes;
  std::string shown;  // after finish()
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class SjisDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(SjisDisplayTest, Renders) {
  const DisplayCase& c = GetParam();
  SjisDisplay display(c.charset);
  std::string out;
  for (const std::string& w : c.writes) display.write(w, out);
  display.finish(out);
  EXPECT_EQ(out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SjisDisplayTest,
    testing::Values(
        DisplayCase{"ascii_unchanged", kUtf8, {"a\\~ \t\r\n"}, "a\\~ \t\r\n"},
        DisplayCase{"double_byte", kUtf8, {"\x82\xa0"}, "\xe3\x81\x82"},
        DisplayCase{"ideographic_space", kUtf8, {"\x81\x40"}, "\xe3\x80\x80"},
        // The terminal draws the circled one in one column; the program
        // counts two.
        DisplayCase{"narrow_glyph_padded", kUtf8, {"\x87\x40"},
                    "\xe2\x91\xa0 "},
        DisplayCase{"half_width_kana", kUtf8, {"\xb1"}, "\xef\xbd\xb1"},
        DisplayCase{"pair_split_across_writes", kUtf8, {"ab\x82", "\xa0z"},
                    "ab\xe3\x81\x82z"},
        DisplayCase{"one_column_pair_no_meaning", kUtf8, {"\x85\x40"}, "?"},
        DisplayCase{"user_defined_area", kUtf8, {"\xf0\x40"}, "??"},
        DisplayCase{"bad_trail_byte", kUtf8, {"\x82\x20"}, "??"},
        DisplayCase{"lead_before_control", kUtf8, {"\x82\n"}, "?\n"},
        DisplayCase{"single_bytes_no_meaning", kUtf8, {"\x80\xa0\xfd\xff"},
                    "????"},
        DisplayCase{"lead_held_at_end", kUtf8, {"\x82"}, "?"},
        DisplayCase{"highlighted_name", kUtf8, {"\x1b[33m\x82\xa0\x1b[m"},
                    "\x1b[33m\xe3\x81\x82\x1b[m"},
        DisplayCase{"clear_homes_cursor", kUtf8, {"\x1b[2J"},
                    "\x1b[2J\x1b[H"},
        // The manual mode writes its cursor-up in three pieces.
        DisplayCase{"zero_cursor_up_dropped", kUtf8,
                    {"\x1b[79D\x1b[", "0", "A\x1b[0J"}, "\x1b[79D\x1b[0J"},
        DisplayCase{"cursor_up_kept", kUtf8, {"\x1b[", "3", "A", "\x1b[A"},
                    "\x1b[3A\x1b[A"},
        DisplayCase{"zero_left_dropped", kUtf8, {"\x1b[0D"}, ""},
        DisplayCase{"other_escape_passes", kUtf8, {"\x1b" "7x"}, "\x1b" "7x"},
        DisplayCase{"unfinished_sequence_at_end", kUtf8, {"\x1b[3"}, "\x1b[3"},
        // 8-bit controls (CSI, OSC, ST) never reach a terminal alone.
        DisplayCase{"c1_lead_and_trail_utf8", kUtf8, {"\x9b\x9d\x9c"},
                    "\xe5\xb1\x8e?"},
        DisplayCase{"sjis_pairs_unchanged", kShiftJis,
                    {"\x82\xa0\x85\x40\xe0\x9b\xb1\xfd"},
                    "\x82\xa0\x85\x40\xe0\x9b\xb1\xfd"},
        DisplayCase{"sjis_pair_split_across_writes", kShiftJis,
                    {"\x9b", "\x9d"}, "\x9b\x9d"},
        DisplayCase{"sjis_lone_c1", kShiftJis, {"\x80\x9b\n\x9d\x1b[m\xa0"},
                    "??\n?\x1b[m\xa0"},
        DisplayCase{"sjis_c1_lead_bad_trail", kShiftJis, {"\x9b" "2J"},
                    "??J"},
        DisplayCase{"sjis_lead_held_at_end", kShiftJis, {"\x9c"}, "?"},
        DisplayCase{"other_c1_shown_as_controls", kOther,
                    {"\x9b" "2J\x9d" "0;x\x9c\x80\x82\xa0"},
                    "?2J?0;x???\xa0"},
        DisplayCase{"other_high_bytes_unchanged", kOther, {"\xa0\xe0\x40\xff"},
                    "\xa0\xe0\x40\xff"},
        DisplayCase{"other_still_homes", kOther, {"\x1b[2J\x1b[0A"},
                    "\x1b[2J\x1b[H"}),
    [](const testing::TestParamInfo<DisplayCase>& info) {
      return std::string(info.param.name);
    });

// Every byte after every byte, cut between writes or not: what reaches a
// Shift-JIS terminal holds 80h-9Fh only inside a pair, what reaches any
// other 8-bit terminal none at all.
TEST(SjisDisplayTest, EightBitControlsNeverReachTheTerminalAlone) {
  for (TerminalCharset charset : {kShiftJis, kOther}) {
    for (int first = 0x20; first < 0x100; ++first) {
      for (int second = 0; second < 0x100; ++second) {
        const uint8_t bytes[] = {static_cast<uint8_t>(first),
                                 static_cast<uint8_t>(second), 'x'};
        SjisDisplay display(charset);
        std::string out;
        display.write(bytes, 1, out);
        display.write(bytes + 1, 2, out);
        display.finish(out);
        for (size_t i = 0; i < out.size(); ++i) {
          const auto b = static_cast<uint8_t>(out[i]);
          if (charset == kShiftJis && is_cp932_lead_byte(b) &&
              i + 1 < out.size() &&
              is_cp932_trail_byte(static_cast<uint8_t>(out[i + 1]))) {
            ++i;
            continue;
          }
          ASSERT_FALSE(b >= 0x80 && b <= 0x9F)
              << static_cast<int>(charset) << " " << first << " " << second;
        }
      }
    }
  }
}

// A long name is UTF-8 already: it passes as it is, after whatever was
// held, with "?" for what the terminal has no width for.
TEST(SjisDisplayUtf8, PassesLongNamesThrough) {
  SjisDisplay display(TerminalCharset::kUtf8);
  std::string out;
  display.write(std::string("a\x82"), out);
  const std::string name = "R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xcd\xb8\xe6";
  display.write_utf8(name.data(), name.size(), out);
  display.write(std::string("\x82\xa0"), out);
  display.finish(out);
  // U+0378 is unassigned; the last byte is a character cut short.
  EXPECT_EQ(out, "a?R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5??\xe3\x81\x82");
}

// A file on a UTF-8 locale: the text is converted, the sequences are the
// program's own.
TEST(SjisDisplayUtf8, AFileGetsTheTextOnly) {
  SjisDisplay display(TerminalCharset::kUtf8, /*terminal=*/false);
  std::string out;
  display.write(std::string("\x1b[2J\x82\xa0\x1b[0A\x1b[33m>\x1b[m"), out);
  display.finish(out);
  EXPECT_EQ(out, "\x1b[2J\xe3\x81\x82\x1b[0A\x1b[33m>\x1b[m");
}

}  // namespace
}  // namespace zelk
