// The single-byte code pages of short names, read from iconv, and the two
// conversions over their tables.

#include "os/code_page.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(CodePage, TablesOfTheDosCodePages) {
  const struct {
    int number;
    unsigned char byte;
    char16_t expected;
  } cases[] = {{437, 0x90, u'É'}, {437, 0xE1, u'ß'}, {437, 0x9B, u'¢'},
               {850, 0x90, u'É'}, {850, 0xD0, u'ð'}, {850, 0x9B, u'ø'},
               {852, 0x90, u'É'}, {852, 0xA5, u'ą'}, {852, 0x41, u'A'}};
  for (const auto& c : cases) {
    CodePage page;
    ASSERT_TRUE(load_code_page(c.number, page)) << c.number;
    EXPECT_EQ(page.number, c.number);
    EXPECT_TRUE(page.single_byte());
    EXPECT_EQ(page.chars[c.byte], c.expected) << c.number << " " << int{c.byte};
  }
}

TEST(CodePage, OnlySingleByteCodePagesIconvKnows) {
  for (const int number : {932, 936, 0, -1, 99999}) {
    CodePage page;
    EXPECT_FALSE(load_code_page(number, page)) << number;
    EXPECT_EQ(page.number, 932);
  }
}

// EBCDIC moves the letters and CP1258 holds them back: every path would
// fail, so they are refused by name.
TEST(CodePage, RefusesCodePagesWhoseAsciiHalfIsNotAscii) {
  const struct {
    int number;
    const char* refusal;
  } cases[] = {
      {500, "code page 500 is not ASCII in its bytes 20h-7Eh; short names "
            "need a code page whose first half is ASCII"},
      {1047, "code page 1047 is not ASCII in its bytes 20h-7Eh; short names "
             "need a code page whose first half is ASCII"},
      {1258, "code page 1258 is stateful (it holds characters back to "
             "combine them); short names need one character per byte"},
  };
  for (const auto& c : cases) {
    CodePage page;
    std::string refusal;
    EXPECT_FALSE(load_code_page(c.number, page, &refusal)) << c.number;
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(page.number, 932);
  }
  CodePage page;
  std::string refusal;
  EXPECT_TRUE(load_code_page(1252, page, &refusal));
  EXPECT_EQ(refusal, "");
}

TEST(CodePage, BytesAndTextBothWays) {
  CodePage page;
  ASSERT_TRUE(load_code_page(850, page));
  EXPECT_EQ(code_page_to_utf16(page, "CAF\x90    TXT"), u"CAFÉ    TXT");
  EXPECT_EQ(utf16_to_code_page(page, u"CAFÉ.TXT"), "CAF\x90.TXT");
  // A character the code page lacks can match no short name.
  EXPECT_EQ(utf16_to_code_page(page, u"日"), "\x7F");
}

}  // namespace
}  // namespace zelk
