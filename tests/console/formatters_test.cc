// The field formatters.

#include <gtest/gtest.h>

#include <string>

#include "console/fields.h"

namespace zelk {
namespace {

// Pins down how hex_field, zero_field, number_field and text_field turn a value and a width into
// text. The table compares each result, copied into a std::string, with its expected text. The
// tests after it cover text longer than the width and several fields alive at once.
struct FieldCase {
  const char* what;
  std::string result;
  std::string expected;
};

TEST(Formatters, Table) {
  // For hex_field and zero_field the width is exact, so high digits drop: 123 at width 2 gives
  // "23". For number_field it is a minimum, so 54321 at width 3 stays whole.
  const FieldCase cases[] = {
      {"hex 26 w4", hex_field(26, 4).str(), "001A"},
      {"hex ABh w1", hex_field(0xAB, 1).str(), "B"},
      {"hex w0", hex_field(0xFFFF, 0).str(), ""},
      {"hex FFFFh w4", hex_field(0xFFFF, 4).str(), "FFFF"},
      {"hex w6 pads zeros", hex_field(0xBEEF, 6).str(), "00BEEF"},
      {"zero 5 w2", zero_field(5, 2).str(), "05"},
      {"zero 123 w2", zero_field(123, 2).str(), "23"},
      {"zero 65535 w5", zero_field(65535, 5).str(), "65535"},
      {"zero w0", zero_field(7, 0).str(), ""},
      {"number 4 digits w10", number_field(1234, 10).str(), "      1234"},
      {"number 0 w0", number_field(0, 0).str(), "0"},
      {"number 5 digits w3", number_field(54321, 3).str(), "54321"},
      {"number above 2^31", number_field(4000000000u, 0).str(), "4000000000"},
      {"number max", number_field(0xFFFFFFFFu, 12).str(), "  4294967295"},
      {"text 9 chars w12", text_field("ABCDEFGH.", 12).str(), "ABCDEFGH.   "},
      {"text exact width", text_field("ABCD", 4).str(), "ABCD"},
      {"text empty w2", text_field("", 2).str(), "  "},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(Formatters, LongerTextIsGivenWhole) {
  EXPECT_EQ(text_field("ABCDEFGHIJKLM", 12).str(), "ABCDEFGHIJKLM");
}

// Each field is a value of its own: many on one line, none overwritten.
TEST(Formatters, FieldsOfOneLineStayIntact) {
  const Field a = number_field(42, 4);
  const Field b = hex_field(0x1A, 4);
  const Field c = zero_field(7, 2);
  // Were the characters kept in one shared buffer, these later results would overwrite a, b and c.
  for (int i = 0; i < 100; ++i) hex_field(0xFFFF, 12);
  EXPECT_STREQ(a, "  42");
  EXPECT_STREQ(b, "001A");
  EXPECT_STREQ(c, "07");
}

}  // namespace
}  // namespace zelk
