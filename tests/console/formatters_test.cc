// The field formatters and the ring they share.

#include <gtest/gtest.h>

#include <string>

#include "console/format_ring.h"

namespace zelk {
namespace {

struct FieldCase {
  const char* what;
  std::string result;
  std::string expected;
};

TEST(Formatters, Table) {
  reset_format_ring();
  const FieldCase cases[] = {
      {"hex 26 w4", hex_field(26, 4), "001A"},
      {"hex ABh w1", hex_field(0xAB, 1), "B"},
      {"hex w0", hex_field(0xFFFF, 0), ""},
      {"hex FFFFh w4", hex_field(0xFFFF, 4), "FFFF"},
      {"hex w6 pads zeros", hex_field(0xBEEF, 6), "00BEEF"},
      {"zero 5 w2", zero_field(5, 2), "05"},
      {"zero 123 w2", zero_field(123, 2), "23"},
      {"zero 65535 w5", zero_field(65535, 5), "65535"},
      {"zero w0", zero_field(7, 0), ""},
      {"number 4 digits w10", number_field(1234, 10), "      1234"},
      {"number 0 w0", number_field(0, 0), "0"},
      {"number 5 digits w3", number_field(54321, 3), "54321"},
      {"number above 2^31", number_field(4000000000u, 0), "4000000000"},
      {"number max", number_field(0xFFFFFFFFu, 12), "  4294967295"},
      {"text 9 chars w12", text_field("ABCDEFGH.", 12), "ABCDEFGH.   "},
      {"text exact width", text_field("ABCD", 4), "ABCD"},
      {"text empty w2", text_field("", 2), "  "},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(Formatters, LongerTextIsReturnedItselfWithoutUsingTheRing) {
  reset_format_ring();
  const char* long_text = "ABCDEFGHIJKLM";
  EXPECT_EQ(text_field(long_text, 12), long_text);
  // The ring cursor did not move: the next field starts at byte 0.
  EXPECT_EQ(hex_field(1, 1), format_ring_base());
}

TEST(Formatters, ResultsStayIntactUntilTheRingWraps) {
  reset_format_ring();
  const char* a = number_field(42, 4);
  const char* b = hex_field(0x1A, 4);
  const char* c = zero_field(7, 2);
  EXPECT_STREQ(a, "  42");
  EXPECT_STREQ(b, "001A");
  EXPECT_STREQ(c, "07");
  EXPECT_EQ(b, a + 5);
  EXPECT_EQ(c, b + 5);
}

// Where a request of width w lands when the cursor stands at `cursor`.
struct RingCase {
  int cursor;
  int width;
  int expected_offset;
};

void PrintTo(const RingCase& c, std::ostream* os) {
  *os << "cursor " << c.cursor << " width " << c.width;
}

class RingRule : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingRule, PlacesTheResult) {
  const RingCase& c = GetParam();
  reset_format_ring();
  if (c.cursor > 0) ring_reserve(c.cursor - 1);  // cursor advances by w + 1
  const char* place = hex_field(0, c.width);
  EXPECT_EQ(place - format_ring_base(), c.expected_offset);
  EXPECT_EQ(std::string(place), std::string(static_cast<size_t>(c.width), '0'));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, RingRule,
    ::testing::Values(RingCase{0, 12, 0}, RingCase{100, 12, 100},
                      // NUL at byte 255: still fits.
                      RingCase{243, 12, 243}, RingCase{255, 0, 255},
                      // would reach byte 256: starts at 0.
                      RingCase{244, 12, 0}, RingCase{250, 10, 0},
                      RingCase{200, 55, 200}, RingCase{200, 56, 0}));

}  // namespace
}  // namespace zelk
