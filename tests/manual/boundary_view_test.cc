// The boundary view against the exact bytes it puts on the screen: the text
// printer's carried column and lead byte, TAB stops, wraps, the dump with
// its Japanese column and pager, and the early stop on a waiting key.

#include "manual/boundary_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chain/classify.h"
#include "console/settings.h"
#include "support/fake_platform.h"

namespace zelk {
namespace {

using Stream = FakePlatform::Stream;

const std::string kYellowDot = "\x1b[33m.\x1b[m";

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() { context_.settings = &settings; }

  // Prints text from column 0 with no lead byte.
  uint32_t print_text(const std::string& text) {
    column_ = 0;
    lead_ = 0;
    return print_at(text);
  }
  uint32_t print_at(const std::string& text) {
    std::vector<uint8_t> b = bytes_of(text);
    return print_as_text(settings, b.data(), static_cast<uint32_t>(b.size()),
                         column_, lead_);
  }
  uint32_t dump(const std::string& text) {
    std::vector<uint8_t> b = bytes_of(text);
    return print_as_dump(settings, b.data(), static_cast<uint32_t>(b.size()),
                         static_cast<uint32_t>(b.size()));
  }

  // A context with two 512-byte buffers, as a drive of one-sector clusters.
  void make_context(uint16_t cluster_bytes = 512) {
    context_.cluster_bytes = cluster_bytes;
    context_.current_buffer = std::make_unique<uint8_t[]>(cluster_bytes);
    context_.previous_buffer = std::make_unique<uint8_t[]>(cluster_bytes);
  }
  void set_tail_end(const std::string& text) {
    std::memcpy(context_.previous_buffer.get() + context_.cluster_bytes -
                    text.size(),
                text.data(), text.size());
  }

  FakePlatform fake_;
  PlatformScope scope_{fake_};
  Settings settings;
  RecoveryContext context_;
  int16_t column_ = 0;
  uint16_t lead_ = 0;
};

TEST_F(ViewTest, TextTailStoppingAtColumn37IsContinuedThereByTheHead) {
  make_context();
  context_.previous_class = 3;
  // 153 bytes that show nothing, CR LF, then 37 letters: the tail's text
  // stops at column 37.
  set_tail_end(std::string(153, '\0') + "\r\n" + std::string(37, 'A'));
  context_.current_class = 3;
  std::memcpy(context_.current_buffer.get(), "hello\nworld", 11);

  show_cluster_tail(context_);
  EXPECT_EQ(context_.view_column, 37);
  EXPECT_EQ(context_.view_lead_byte, 0);
  // The CR and the LF reach the screen; the console stream gets the "\r"
  // before the LF and the closing "\n".
  const std::vector<FakePlatform::Output> expected_tail = {
      {Stream::Screen, "\r"},
      {Stream::Console, "\r"},
      {Stream::Screen, "\n" + std::string(37, 'A')},
      {Stream::Console, "\n"},
  };
  ASSERT_EQ(fake_.output().size(), expected_tail.size());
  for (size_t i = 0; i < expected_tail.size(); ++i) {
    EXPECT_EQ(fake_.output()[i].stream, expected_tail[i].stream) << i;
    EXPECT_EQ(fake_.output()[i].text, expected_tail[i].text) << i;
  }

  fake_.clear_output();
  EXPECT_EQ(show_cluster_head(context_, 11), 2u);
  EXPECT_EQ(fake_.transcript(), std::string(37, ' ') + "hello\r\nworld\n");
  // The head leaves the carried state alone, so it can be shown again.
  EXPECT_EQ(context_.view_column, 37);
  fake_.clear_output();
  show_cluster_head(context_, 5);
  EXPECT_EQ(fake_.transcript(), std::string(37, ' ') + "hello\n");
}

TEST_F(ViewTest, LeadByteSplitByTheBoundaryIsShownWholeUnderTheSeparator) {
  make_context();
  context_.previous_class = 2;
  set_tail_end("\nxy\x82");
  context_.current_class = 2;
  std::memcpy(context_.current_buffer.get(), "\xA0z", 2);

  show_cluster_tail(context_);
  EXPECT_EQ(context_.view_column, 2);
  EXPECT_EQ(context_.view_lead_byte, 0x82);
  EXPECT_EQ(fake_.screen_text().back(), 'y');  // the lead byte waits

  fake_.clear_output();
  EXPECT_EQ(show_cluster_head(context_, 2), 1u);
  // Two spaces, the held lead byte, then the candidate's first byte, taken
  // by the ordinary rules (A0h is a printable half-width byte).
  EXPECT_EQ(fake_.transcript(), "  \x82\xA0z\n");
}

struct TextCase {
  const char* name;
  int16_t tab_width;
  std::string text;
  std::string shown;  // the whole transcript
  uint32_t lines;
  int16_t column;
  uint16_t lead;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextTable : public ViewTest,
                  public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTable, ShowsAndCounts) {
  const TextCase& c = GetParam();
  settings.tab_width = c.tab_width;
  EXPECT_EQ(print_text(c.text), c.lines);
  EXPECT_EQ(fake_.transcript(), c.shown);
  EXPECT_EQ(column_, c.column);
  EXPECT_EQ(lead_, c.lead);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTable,
    ::testing::Values(
        TextCase{"TabToNextStop", 4, "a\tb", "a   b\n", 1, 5, 0},
        TextCase{"TabAtAStopWritesAFullStop", 4, "abcd\tx", "abcd    x\n", 1,
                 9, 0},
        TextCase{"TabWidthEight", 8, "\t\t.", std::string(16, ' ') + ".\n", 1,
                 17, 0},
        TextCase{"TabWidthOne", 1, "a\tb", "a b\n", 1, 3, 0},
        TextCase{"WrapTwiceIn200Columns", 4, std::string(200, 'x'),
                 std::string(200, 'x') + "\n", 3, 40, 0},
        TextCase{"EightyColumnsIsStillOneLine", 4, std::string(80, 'x'),
                 std::string(80, 'x') + "\n", 1, 80, 0},
        TextCase{"LeadByteWaitsOverALineFeed", 4, "\x82\nA", "\r\n\x82" "A\n",
                 2, 2, 0},
        TextCase{"LeadByteWaitsOverTabAndCr", 4, "\x82\t\rA", "    \r\x82" "A\n",
                 1, 2, 0},
        TextCase{"HalfWidthPairsTakeOneColumn", 4, "\x85\x40\x85\x9E",
                 "\x85\x40\x85\x9E\n", 1, 2, 0},
        TextCase{"OtherPairsTakeTwo", 4, "\x82\xA0\x86\xA0",
                 "\x82\xA0\x86\xA0\n", 1, 4, 0},
        TextCase{"ControlAndUnusedBytesShowNothing", 4,
                 std::string("\x07\x1B\x7F\xF5\x80\x00q", 7), "q\n", 1, 1, 0},
        TextCase{"LastByteALeadByteIsHandedBack", 4, "ab\xE0", "ab\n", 1, 2,
                 0xE0},
        TextCase{"CrLfEndsAtColumnZero", 4, "abc\r\n", "abc\r\r\n\n", 2, 0,
                 0}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
      return info.param.name;
    });

TEST_F(ViewTest, CarriedColumnAtTheRightEdgeWrapsBeforeTheFirstByte) {
  column_ = 80;
  EXPECT_EQ(print_at("y"), 2u);
  EXPECT_EQ(fake_.transcript(), std::string(80, ' ') + "y\n");
  EXPECT_EQ(column_, 1);

  // Nothing to print: the spaces and the held lead byte alone pass the edge.
  fake_.clear_output();
  column_ = 80;
  lead_ = 0x82;
  EXPECT_EQ(print_at(""), 2u);
  EXPECT_EQ(fake_.transcript(), std::string(80, ' ') + "\x82\n");
  EXPECT_EQ(column_, 1);
  EXPECT_EQ(lead_, 0);
}

TEST_F(ViewTest, TerminalWidthSetsTheLineCountAndControlBytesShowAsMarks) {
  fake_.set_screen_terminal(true);
  fake_.set_screen_columns(132);
  EXPECT_EQ(print_text(std::string(200, 'x')), 2u);
  EXPECT_EQ(column_, 68);

  // A control byte after a lead byte is written "whatever its value", but
  // a terminal must never be driven by disk data.
  fake_.clear_output();
  EXPECT_EQ(print_text("\x82\x07z"), 1u);
  EXPECT_EQ(fake_.screen_text(), "\x82?z");
  EXPECT_EQ(column_, 3);
}

TEST_F(ViewTest, WaitingKeyStopsTheTextAtALineFeedAndStaysUnread) {
  fake_.type_ahead("n");
  EXPECT_EQ(print_text("ab\ncd\nef"), 0u);
  EXPECT_EQ(fake_.transcript(), "ab");
  EXPECT_EQ(column_, 2);
  EXPECT_EQ(fake_.keys_left(), 1u);
}

std::string dump_line(const std::string& hex, const std::string& chars) {
  return hex + ": " + chars + "\n";
}

TEST_F(ViewTest, DumpLineOfBytes00To0F) {
  std::string line;
  for (int i = 0; i < 16; ++i) line.push_back(static_cast<char>(i));
  const std::string hex =
      "00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F ";

  EXPECT_EQ(dump(line), 2u);
  EXPECT_EQ(fake_.transcript(), dump_line(hex, std::string(16, '.')) + "\n");
  // Hex digits, separators and dots go straight to the screen.
  EXPECT_EQ(fake_.screen_text(), hex + ": " + std::string(16, '.'));

  fake_.clear_output();
  settings.japanese_console = 1;
  std::string yellow;
  for (int i = 0; i < 16; ++i) yellow += kYellowDot;
  EXPECT_EQ(dump(line), 2u);
  EXPECT_EQ(fake_.transcript(), dump_line(hex, yellow) + "\n");
}

TEST_F(ViewTest, JapaneseDumpCarriesAPairAcrossTwoLines) {
  settings.japanese_console = 1;
  // Line 1: a pair at 13-14, a lead byte at 15 whose trail starts line 2;
  // line 2 ends with a lead byte that is the buffer's last byte.
  std::string data = std::string(13, 'A') + "\x88\x9F" + "\x82" + "\xA0" +
                     std::string(14, 'B') + "\x82";
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(dump(data), 3u);
  const std::string expected =
      dump_line("41 41 41 41 41 41 41 41 - 41 41 41 41 41 88 9F 82 ",
                std::string(13, 'A') + "\x88\x9F\x82\xA0") +
      dump_line("A0 42 42 42 42 42 42 42 - 42 42 42 42 42 42 42 82 ",
                " " + std::string(14, 'B') + kYellowDot) +
      "\n";
  EXPECT_EQ(fake_.transcript(), expected);

  // Without the Japanese console the same bytes are plain dots.
  fake_.clear_output();
  settings.japanese_console = 0;
  dump(data);
  EXPECT_NE(fake_.transcript().find(std::string(13, 'A') + "..."),
            std::string::npos);
}

TEST_F(ViewTest, DumpTailIsTenLinesAndAShortHeadShowsItsLastLineWhole) {
  make_context();
  for (int i = 0; i < 512; ++i) {
    context_.previous_buffer[i] = static_cast<uint8_t>(i);
    context_.current_buffer[i] = static_cast<uint8_t>(i);
  }
  context_.previous_class = 0;
  context_.current_class = 0;
  show_cluster_tail(context_);
  const std::string tail = fake_.transcript();
  EXPECT_EQ(count_of(tail, "\n"), 11);
  EXPECT_EQ(tail.substr(0, 24), "60 61 62 63 64 65 66 67 ");  // byte 352
  EXPECT_EQ(context_.view_column, 0);

  // 100 bytes of the file: seven lines, the last one bytes 96 to 111.
  fake_.clear_output();
  EXPECT_EQ(show_cluster_head(context_, 100), 8u);
  const std::string head = fake_.transcript();
  EXPECT_EQ(count_of(head, "\n"), 8);
  const size_t seventh = head.find("60 61 62 63 64 65 66 67 - ");
  ASSERT_NE(seventh, std::string::npos);
  EXPECT_EQ(head.substr(seventh),
            dump_line("60 61 62 63 64 65 66 67 - 68 69 6A 6B 6C 6D 6E 6F ",
                      "`abcdefghijklmno") +
                "\n");

  // The head never shows more than 160 bytes.
  fake_.clear_output();
  EXPECT_EQ(show_cluster_head(context_, 4096), 11u);
}

TEST_F(ViewTest, TextViewsOfAClusterSmallerThanTheViewStartAtItsStart) {
  make_context(100);
  context_.previous_class = 3;
  std::memset(context_.previous_buffer.get(), 'p', 100);
  show_cluster_tail(context_);
  EXPECT_EQ(fake_.transcript(), std::string(80, 'p') + std::string(20, 'p') +
                                    "\n");
  EXPECT_EQ(context_.view_column, 20);
}

// UTF-8 text is text on a UTF-8 locale, wide characters taking two
// columns, and a dump elsewhere; the tail leaves out a sequence cut by the
// view's start and the head one cut by the cluster's end.
TEST_F(ViewTest, Utf8TextIsTextOnAUtf8Locale) {
  make_context(512);
  const std::string line = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n";  // Café 日本
  std::string cluster;
  while (cluster.size() + line.size() <= 512) cluster += line;
  cluster += std::string(512 - cluster.size(), 'x');
  cluster[510] = '\xE3';  // cut: E3 81 would follow
  cluster[511] = '\x81';
  std::memcpy(context_.current_buffer.get(), cluster.data(), 512);
  std::memcpy(context_.previous_buffer.get(), cluster.data(), 512);
  context_.current_class = UTF8_TEXT;
  context_.previous_class = UTF8_TEXT;

  fake_.set_utf8_locale(true);
  const std::string shown = line.substr(0, 12) + "\r\n";
  EXPECT_EQ(show_cluster_head(context_, 22), 2u);
  EXPECT_EQ(fake_.transcript(), shown + line.substr(0, 9) + "\n");

  fake_.clear_output();
  context_.view_column = 0;
  show_cluster_tail(context_);
  const std::string tail = fake_.transcript();
  // 192 bytes before the end: the view starts inside a line.
  EXPECT_EQ(tail.find('\xE3'), std::string::npos) << tail;
  EXPECT_EQ(tail.substr(tail.size() - 3), "xx\n");
  EXPECT_EQ(tail.find(shown), tail.find('\n') + 1);
  EXPECT_EQ(context_.view_column, static_cast<int16_t>(cluster.size() - cluster.rfind('\n') - 3));

  // Elsewhere the same cluster is dumped.
  fake_.clear_output();
  fake_.set_utf8_locale(false);
  show_cluster_head(context_, 16);
  EXPECT_EQ(fake_.transcript().rfind("43 61 66 C3 A9 20 E6 97 - ", 0), 0u)
      << fake_.transcript();
}

// Line k of the dump (1-based) ends with the k-th "\n" of the transcript;
// returns the numbers of the lines after which "--more--" stood.
std::vector<int> pager_stops(const std::string& transcript) {
  std::vector<int> stops;
  int line = 0;
  for (size_t i = 0; i < transcript.size(); ++i) {
    if (transcript[i] == '\n') ++line;
    if (transcript.compare(i, 8, "--more--") == 0) stops.push_back(line);
  }
  return stops;
}

TEST_F(ViewTest, PagerStopsEveryScreenLinesMinusOneAndQEndsAtOnce) {
  std::string cluster(2048, 'd');
  settings.screen_lines = 24;
  fake_.answer("     ");
  EXPECT_EQ(dump(cluster), 129u);
  EXPECT_EQ(pager_stops(fake_.transcript()),
            (std::vector<int>{23, 46, 69, 92, 115}));
  // The space is echoed and the next line overwrites the prompt.
  EXPECT_NE(fake_.transcript().find("\x1b[33m--more--\x1b[m \r"),
            std::string::npos);
  EXPECT_EQ(fake_.keys_left(), 0u);

  fake_.clear_output();
  fake_.answer("xq");  // x is not an answer of the pager
  EXPECT_EQ(dump(cluster), 129u);
  EXPECT_EQ(count_of(fake_.transcript(), "\n"), 23);
  EXPECT_EQ(fake_.keys_left(), 0u);
}

TEST_F(ViewTest, PagerWithOneScreenLinePagesEveryLine) {
  settings.screen_lines = 1;
  fake_.answer("   ");
  EXPECT_EQ(dump(std::string(48, 'e')), 4u);
  EXPECT_EQ(pager_stops(fake_.transcript()), (std::vector<int>{1, 2, 3}));
}

TEST_F(ViewTest, WholeClusterOf32KBIsDumpedWhole) {
  settings.screen_lines = 32767;
  EXPECT_EQ(dump(std::string(32768, 'w')), 2049u);
  EXPECT_EQ(count_of(fake_.transcript(), "\n"), 2049);
}

TEST_F(ViewTest, KeyWaitingBeforeADumpPrintsNothing) {
  fake_.type_ahead("y");
  EXPECT_EQ(dump(std::string(160, 'k')), 0u);
  EXPECT_EQ(fake_.transcript(), "");
  EXPECT_EQ(fake_.keys_left(), 1u);
}

TEST_F(ViewTest, KeyPressedDuringADumpStopsItBeforeTheNextLine) {
  // The answer is taken by the pager; the key typed after it is waiting.
  settings.screen_lines = 3;
  fake_.answer(" ");
  fake_.type_ahead("n");
  EXPECT_EQ(dump(std::string(160, 'k')), 2u);
  EXPECT_EQ(count_of(fake_.transcript(), "\n"), 2);
  EXPECT_EQ(fake_.keys_left(), 1u);
}

TEST(OrdinalField, SuffixesAndWidth) {
  const struct {
    int32_t value;
    int width;
    const char* text;
  } cases[] = {
      {1, 0, "1st"},     {2, 0, "2nd"},     {3, 0, "3rd"},
      {4, 0, "4th"},     {10, 0, "10th"},   {11, 0, "11th"},
      {12, 0, "12th"},   {13, 0, "13th"},   {21, 0, "21st"},
      {22, 0, "22nd"},   {23, 0, "23rd"},   {100, 0, "100th"},
      {101, 0, "101st"}, {111, 0, "111th"}, {112, 0, "112th"},
      {2, 4, " 2nd"},    {65536, 0, "65536th"}, {1, 7, "    1st"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ordinal_field(c.value, c.width), c.text) << c.value;
  }
}

TEST(HalfWidthCode, Bounds) {
  EXPECT_FALSE(is_half_width_code(0x853F));
  EXPECT_TRUE(is_half_width_code(0x8540));
  EXPECT_TRUE(is_half_width_code(0x869E));
  EXPECT_FALSE(is_half_width_code(0x869F));
}

}  // namespace
}  // namespace zelk
