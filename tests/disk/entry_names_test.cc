// Entry names: formatting, wildcard matching, storing a NAME.EXT text, and
// the field accessors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "volume/directory.h"
#include "disk_fixture.h"

namespace zelk::test {
namespace {

// A list of one entry whose 11 name bytes are given.
DirectoryList one_entry(const std::string& name11) {
  DirectoryList list;
  // The trailing () zeroes the array, so the 21 bytes after the name read as 0 until a test sets
  // them.
  list.entries.reset(new uint8_t[kDirEntryBytes]());
  list.entry_count = 1;
  // Copies 11 bytes whatever the string's length, so each name must be padded with spaces to the
  // full 11.
  std::memcpy(list.entries.get(), name11.data(), 11);
  return list;
}

// name11 is a std::string because one name starts with a NUL, which would end a C string at once.
struct NameCase {
  std::string name11;
  const char* expected;
};

TEST(FormatEntryName, Table) {
  // Characters 0..7 are the name and 8..10 the extension, and each part ends at its first space:
  // "AB CD   E F" gives "AB" and "E". The '.' appears only when there is an extension, a leading
  // NUL gives an empty name, and bytes above 7Fh come through unchanged.
  const NameCase cases[] = {
      {"HELLO   TXT", "HELLO.TXT"},
      {"HELLO      ", "HELLO"},
      {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {"\xE5OO     TXT", "\xE5OO.TXT"},
      {"A       B  ", "A.B"},
      {"AB CD   E F", "AB.E"},
      {std::string("\0BCDEFGHTXT", 11), ""},
      {"\x82\xA0\x82\xA2    TXT", "\x82\xA0\x82\xA2.TXT"},
  };
  for (const NameCase& c : cases) {
    DirectoryList list = one_entry(c.name11);
    EXPECT_EQ(format_entry_name(list, 0), c.expected) << c.name11;
  }
}

// Each name is a value of its own: a later call leaves an earlier one be.
TEST(FormatEntryName, EachNameIsItsOwn) {
  DirectoryList a = one_entry("AAA     TXT");
  DirectoryList b = one_entry("BBB        ");
  const std::string first = format_entry_name(a, 0);
  const std::string second = format_entry_name(b, 0);
  EXPECT_EQ(first, "AAA.TXT");
  EXPECT_EQ(second, "BBB");
}

struct MatchCase {
  std::string name11;
  const char* pattern;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter. The names
// pass through printable() since some hold NUL or E5h bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "'" << printable(c.name11) << "' ~ '" << printable(c.pattern) << "'";
}

class MatchName : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchName, Table) {
  const MatchCase& c = GetParam();
  DirectoryList list = one_entry(c.name11);
  EXPECT_EQ(match_name(list, c.pattern, 0), c.matches)
      << "'" << c.name11 << "' against '" << c.pattern << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MatchName,
    ::testing::Values(
        // Deleted entries: the first character of both is passed over.
        MatchCase{"\xE5OO     TXT", "FOO.TXT", true},
        MatchCase{"\xE5OO     TXT", "XOO.TXT", true},
        MatchCase{"\xE5OO     TXT", "?OO.TXT", true},
        MatchCase{"\xE5OO     TXT", "OO.TXT", false},
        MatchCase{"FOO     TXT", "XOO.TXT", false},
        // Rule 1: '*' runs to the next '.' or the end.
        MatchCase{"README  TXT", "*.TXT", true},
        MatchCase{"README  TXT", "*", false},
        MatchCase{"README     ", "*", true},
        MatchCase{"README  TXT", "*.*", true},
        MatchCase{"README     ", "*.*", true},
        MatchCase{"README  TXT", "R*.T*", true},
        MatchCase{"README  TXT", "*.DOC", false},
        // Rule 2: '?' takes one character but never the '.'.
        MatchCase{"NAME    TXT", "NAME.???", true},
        MatchCase{"NAME       ", "NAME.???", true},
        MatchCase{"NAME    TXT", "????????.???", true},
        MatchCase{"A          ", "????????.???", true},
        MatchCase{"NAME    TXT", "N?ME.T?T", true},
        MatchCase{"NAME    TXT", "NAM.TXT", false},
        // Rules 3 and 4: a '.' with nothing after it on either side.
        MatchCase{"README     ", "README.", true},
        MatchCase{"README  TXT", "README", false},
        MatchCase{"README     ", "README", true},
        // Rule 5: letters compare without case, nothing else does.
        MatchCase{"README  TXT", "readme.txt", true},
        MatchCase{"README  TXT", "README.TX", false},
        MatchCase{"README  TX ", "README.TXT", false},
        // An empty pattern matches nothing, not even an empty name.
        MatchCase{"README  TXT", "", false},
        MatchCase{std::string("\0          ", 11), "", false},
        MatchCase{std::string("\0          ", 11), "*.*", true}));

struct SetNameCase {
  const char* text;
  std::string name11;
};

TEST(SetEntryName, Table) {
  // The first '.' splits the text: "A.B.C" stores "A" and then "B.C" as the extension. With no '.'
  // the text runs on into the extension bytes, so "ABCDEFGHIJ" keeps all ten characters, while an
  // extension after a '.' is cut to three.
  const SetNameCase cases[] = {
      {"HELLO.TXT", "HELLO   TXT"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ "},
      {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
      {"A", "A          "},
      {"A.", "A          "},
      {".EXT", "        EXT"},
      {"NAME.LONGER", "NAME    LON"},
      {"A.B.C", "A       B.C"},
      {"", "           "},
  };
  for (const SetNameCase& c : cases) {
    // Filled with X so that a byte the function fails to pad with a space shows up in the
    // comparison.
    DirectoryList list = one_entry("XXXXXXXXXXX");
    list.entries[11] = 0x20;  // the attribute byte must survive
    set_entry_name(list, 0, c.text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.entries.get()), 11),
              c.name11)
        << c.text;
    EXPECT_EQ(list.entries[11], 0x20);
  }
}

TEST(EntryAccessors, ReadLittleEndianFieldsOfEntryI) {
  DirectoryList list;
  list.entries.reset(new uint8_t[2 * kDirEntryBytes]());
  list.entry_count = 2;
  // Time is at byte 22, date at 24, first cluster at 26 and size at 28, low byte first. The
  // cluster 0x801A and the size 0x81020384 have their top bits set, so a sign extended by mistake
  // would show.
  const uint8_t second[32] = {'F',  'I',  'L',  'E',  ' ',  ' ',  ' ',  ' ',
                              'B',  'I',  'N',  0x21, 0,    0,    0,    0,
                              0,    0,    0,    0,    0,    0,    0x9C, 0x64,
                              0xAC, 0x16, 0x1A, 0x80, 0x84, 0x03, 0x02, 0x81};
  std::memcpy(list.entries.get() + 32, second, 32);
  EXPECT_EQ(entry_attribute(list, 1), 0x21);
  EXPECT_EQ(entry_time(list, 1), 0x649C);
  EXPECT_EQ(entry_date(list, 1), 0x16AC);
  EXPECT_EQ(entry_first_cluster(list, 1), 0x801A);
  EXPECT_EQ(entry_size(list, 1), 0x81020384u);
  // 900 is 0x384, whose two low bytes equal the old ones. Bytes 30 and 31 are what change, so a
  // store of only 16 bits would leave 0x81020384 behind.
  set_entry_size(list, 1, 900);
  EXPECT_EQ(entry_size(list, 1), 900u);
  EXPECT_EQ(list.entries[32 + 28], 0x84);
  EXPECT_EQ(list.entries[32 + 29], 0x03);
  EXPECT_EQ(list.entries[32 + 30], 0);
  // Entry 0 is all zero, so this shows that the index picks the entry.
  EXPECT_EQ(entry_first_cluster(list, 0), 0);
  // The result points into the list itself; it is not a copy.
  EXPECT_EQ(entry_bytes(list, 1), list.entries.get() + 32);
}

}  // namespace
}  // namespace zelk::test
