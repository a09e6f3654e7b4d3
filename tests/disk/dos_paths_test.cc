// Canonical path names as DOS 5 gives them, and the country from the locale.

#include "volume/dos_paths.h"
#include "os/platform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

namespace zelk {
namespace {

// Checks dos_true_name against tables of paths and expected results, then country_from_locale and
// is_sjis_pair at their edges. TrueNameDrives tells the resolver which drives exist, which one is
// current and, through an optional callback, the current directory of each. The parameterized
// cases leave the callback unset, so relative paths start at the root there; a later test supplies
// it.
struct NameCase {
  const char* path;
  const char* want;  // null: the call fails
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class TrueName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TrueName, Resolves) {
  TrueNameDrives drives;
  // Bit 0 is A: and bit 2 is C:, so b: and z: in the table fail as unmapped. The preset result
  // shows that a failed call leaves the string alone.
  drives.mapped = 0b101;  // A: and C:
  drives.current_drive = 0;
  std::string result = "untouched";
  const bool ok = dos_true_name(GetParam().path, drives, result);
  if (GetParam().want == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, "untouched");
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(result, GetParam().want);
  }
}

// A star fills the rest of its field with question marks: te*.t* gives TE and six, then T and two.
// In a double-byte pair the second byte is neither upper-cased nor taken as a separator, so 83h
// 61h keeps its 61h.
INSTANTIATE_TEST_SUITE_P(
    Paths, TrueName,
    ::testing::Values(
        NameCase{"*.*", "A:\\????????.???"},
        NameCase{"a:\\docs\\*.txt", "A:\\DOCS\\????????.TXT"},
        NameCase{"c:/x/y/../z.c", "C:\\X\\Z.C"},
        NameCase{"c:x", "C:\\X"},
        NameCase{"A:", "A:\\"},
        NameCase{"\\", "A:\\"},
        NameCase{"\\docs\\.\\a*b.*", "A:\\DOCS\\A???????.???"},
        NameCase{"*", "A:\\????????"},
        NameCase{"*.", "A:\\????????"},
        NameCase{"te*.t*", "A:\\TE??????.T??"},
        NameCase{"foo.", "A:\\FOO"},
        NameCase{"longfilename.text", "A:\\LONGFILE.TEX"},
        NameCase{"..\\..\\x", "A:\\X"},
        NameCase{"a\\\\b\\", "A:\\A\\B"},
        NameCase{"\x83\x61" "bc.txt", "A:\\\x83\x61" "BC.TXT"},
        // A pair that would cross the eighth byte is left out whole.
        NameCase{"abcdefg\x83\x61.txt", "A:\\ABCDEFG.TXT"},
        NameCase{"\xA0z.txt", "A:\\\xA0Z.TXT"},  // A0h leads no pair
        // The trail byte 5Ch of 95h 5Ch separates nothing.
        NameCase{"a:\\\x95\\\\x.txt", "A:\\\x95\\\\X.TXT"},
        NameCase{"\x83\\\x83\x74.txt", "A:\\\x83\\\x83\x74.TXT"},
        NameCase{"b:\\x", nullptr},
        NameCase{"1:\\x", nullptr},
        NameCase{"z:", nullptr}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      // Test names must be unique and hold only letters, digits and underscores. "*.*" and "*"
      // both lose all their characters, and the index keeps them apart as p0_ and p7_.
      std::string name = "p" + std::to_string(info.index) + "_";
      for (const char* c = info.param.path; *c != '\0'; ++c) {
        // Without the cast, path bytes from 80h up could be negative as char, which isalnum does
        // not allow.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST(TrueName, RelativeToTheCurrentDirectory) {
  // The callback numbers drives from 1 (A: is 1, C: is 3), while current_drive counts from 0. The
  // directories carry neither drive nor leading backslash.
  std::map<int, std::string> directories = {{1, "DOCS\\SUB"}, {3, "TMP"}};
  TrueNameDrives drives;
  drives.mapped = 0b101;
  drives.current_drive = 0;
  drives.current_directory = [&](int drive_number) {
    return directories[drive_number];
  };
  const NameCase cases[] = {
      {"x.txt", "A:\\DOCS\\SUB\\X.TXT"},
      {"..\\y", "A:\\DOCS\\Y"},
      {"\\z", "A:\\Z"},
      {"c:w", "C:\\TMP\\W"},
      {"c:\\w", "C:\\W"},
  };
  for (const NameCase& c : cases) {
    std::string result;
    ASSERT_TRUE(dos_true_name(c.path, drives, result)) << c.path;
    EXPECT_EQ(result, c.want);
  }
  drives.current_drive = 2;
  std::string result;
  ASSERT_TRUE(dos_true_name("v", drives, result));
  EXPECT_EQ(result, "C:\\TMP\\V");
}

TEST(TrueName, LongResultIsGivenWhole) {
  TrueNameDrives drives;
  drives.mapped = 1;
  std::string path = "A:";
  for (int i = 0; i < 8; ++i) path += "\\ABCDEFGH";
  std::string result;
  // "A:" and eight parts of 9 characters make 74. "\ABCD" brings that to 79, one below
  // kTrueNameBytes, and "\ABCDE" to exactly that size, still uncut.
  ASSERT_TRUE(dos_true_name(path + "\\ABCD", drives, result));
  EXPECT_EQ(result.size(), kTrueNameBytes - 1);
  ASSERT_TRUE(dos_true_name(path + "\\ABCDE", drives, result));
  EXPECT_EQ(result.size(), kTrueNameBytes);
  // Long input that cuts down to a short result is fine.
  ASSERT_TRUE(dos_true_name("A:\\" + std::string(200, 'x') + ".txt", drives, result));
  EXPECT_EQ(result, "A:\\XXXXXXXX.TXT");
}

TEST(Country, FirstSetLocaleVariableDecides) {
  const struct {
    const char *all, *ctype, *lang;
    int want;
  } cases[] = {
      {nullptr, nullptr, nullptr, 1},
      {"ja_JP.UTF-8", nullptr, nullptr, 81},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", 1},
      {"", "ja_JP.eucJP", nullptr, 81},
      {nullptr, "", "ja_JP.SJIS", 81},
      {nullptr, nullptr, "ja_JP", 81},
      {nullptr, nullptr, "en_US.UTF-8", 1},
      {nullptr, nullptr, "ja", 1},
  };
  for (const auto& c : cases) {
    // An empty variable counts as unset, but "C" is set and hides the Japanese values after it.
    // "ja" without the country part is not enough for 81.
    EXPECT_EQ(country_from_locale(c.all, c.ctype, c.lang), c.want)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(ShiftJis, PairBounds) {
  EXPECT_TRUE(is_sjis_pair(0x81, 0x40));
  EXPECT_TRUE(is_sjis_pair(0x9F, 0xFC));
  EXPECT_TRUE(is_sjis_pair(0xE0, 0x80));
  EXPECT_TRUE(is_sjis_pair(0xF0, 0x40));
  // The first three fail on the lead byte alone, since 40h is a good trail byte; the last three
  // fail on the trail byte alone, since 81h is a good lead.
  EXPECT_FALSE(is_sjis_pair(0x80, 0x40));
  EXPECT_FALSE(is_sjis_pair(0xA0, 0x40));
  EXPECT_FALSE(is_sjis_pair(0xF1, 0x40));
  EXPECT_FALSE(is_sjis_pair(0x81, 0x7F));
  EXPECT_FALSE(is_sjis_pair(0x81, 0x3F));
  EXPECT_FALSE(is_sjis_pair(0x81, 0xFD));
}

}  // namespace
}  // namespace zelk
