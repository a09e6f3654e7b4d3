// Short names as Windows, Linux and mtools show them: the case flags of
// byte 12 lower the base (08h) or the extension (10h), letter by letter in
// the code page, never a trail byte; the first byte as the host names it.

#include "volume/written_short_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zelk {
namespace {

struct NameCase {
  const char* what;
  std::string name11;
  uint8_t flags;
  int code_page;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class WrittenShortName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WrittenShortName, AsTheReadersShowIt) {
  const NameCase& c = GetParam();
  DirectoryList list;
  list.entry_count = 2;
  list.entries.reset(new uint8_t[64]());
  std::memcpy(list.entries.get(), c.name11.data(), 11);
  list.entries[11] = 0x20;
  list.entries[12] = c.flags;
  CodePage page;
  if (c.code_page != 932) {
    ASSERT_TRUE(load_code_page(c.code_page, page));
  }
  EXPECT_EQ(short_name_as_written(list, 0, page), c.expected);
}

// The expectations are what mdir of mtools 4.0 shows in a UTF-8 locale,
// in the code page's bytes.
INSTANTIATE_TEST_SUITE_P(
    Flags, WrittenShortName,
    ::testing::Values(
        NameCase{"none", "README  TXT", 0x00, 932, "README.TXT"},
        NameCase{"base", "README  TXT", 0x08, 932, "readme.TXT"},
        NameCase{"extension", "README  TXT", 0x10, 932, "README.txt"},
        NameCase{"both", "README  TXT", 0x18, 932, "readme.txt"},
        NameCase{"deleted", "\xE5IC     BIN", 0x18, 932, "_ic.bin"},
        NameCase{"digits and signs stay", "A_1$    T~1", 0x18, 932,
                 "a_1$.t~1"},
        // The trail byte 41h of 83h 41h (katakana A) is no letter A; the
        // full-width A (82h 60h) has a lower case, 82h 81h.
        NameCase{"Shift-JIS pairs", "\x83" "AB\x82\x60   TXT", 0x18, 932,
                 "\x83" "Ab\x82\x81.txt"},
        NameCase{"05h is E5h, a lead byte", "\x05" "BC     TXT", 0x18, 932,
                 "\xE5" "Bc.txt"},
        NameCase{"code page 850 accents", "\x8E" "BC\x90    TXT", 0x08, 850,
                 "\x84" "bc\x82.TXT"}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

}  // namespace
}  // namespace zelk
