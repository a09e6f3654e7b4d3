// File arguments resolved to drive, directory and pattern.

#include "volume/paths.h"

#include <string>

#include "disk_fixture.h"

namespace zelk::test {
namespace {

struct PathCase {
  const char* argument;
  const char* full_path;
  int drive;
  const char* directory;
  const char* file_name;
  const char* base_name;
  const char* extension;
};

// Backslashes shown as slashes: a test name must not end in one.
void PrintTo(const PathCase& c, std::ostream* os) {
  std::string shown = c.argument;
  for (char& ch : shown) ch = ch == '\\' ? '/' : ch;
  *os << printable(shown);
}

void expect_parsed(const PathSpec& parsed, const PathCase& c) {
  EXPECT_STREQ(parsed.full_path, c.full_path) << c.argument;
  EXPECT_EQ(parsed.drive, c.drive) << c.argument;
  EXPECT_STREQ(parsed.directory, c.directory) << c.argument;
  EXPECT_STREQ(parsed.file_name, c.file_name) << c.argument;
  EXPECT_STREQ(parsed.base_name, c.base_name) << c.argument;
  EXPECT_STREQ(parsed.extension, c.extension) << c.argument;
}

// The canonical name of the argument over the mapped drives.
class ParsePath : public DiskTest,
                  public ::testing::WithParamInterface<PathCase> {};

TEST_P(ParsePath, Resolves) {
  add(ImageBuilder::floppy_1440());
  add(ImageBuilder::floppy_1440());  // B:
  PathSpec parsed;
  parse_path(parsed, fake.drives(), GetParam().argument);
  expect_parsed(parsed, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    TrueName, ParsePath,
    ::testing::Values(
        PathCase{"A:\\????????.???", "A:\\????????.???", 0, "\\",
                 "????????.???", "????????", "???"},
        PathCase{"B:", "B:\\????????.???", 1, "\\", "????????.???", "????????",
                 "???"},
        PathCase{"a:\\docs\\", "A:\\DOCS\\????????.???", 0, "\\DOCS",
                 "????????.???", "????????", "???"},
        PathCase{"A:\\DOCS", "A:\\DOCS", 0, "\\", "DOCS", "DOCS", ""},
        PathCase{"A:/docs/old/*.txt", "A:\\DOCS\\OLD\\????????.TXT", 0,
                 "\\DOCS\\OLD", "????????.TXT", "????????", "TXT"},
        PathCase{"A:\\FOO.", "A:\\FOO", 0, "\\", "FOO", "FOO", ""},
        PathCase{"readme.t*", "A:\\README.T??", 0, "\\", "README.T??", "README",
                 "T??"},
        // 95h 5Ch is one character, whose trail byte is no separator.
        PathCase{"A:\\\x95\\.TXT", "A:\\\x95\\.TXT", 0, "\\", "\x95\\.TXT",
                 "\x95\\", "TXT"},
        PathCase{"A:\\\x95\\\\x.txt", "A:\\\x95\\\\X.TXT", 0, "\\\x95\\", "X.TXT",
                 "X", "TXT"},
        PathCase{"A:\\\x95\\", "A:\\\x95\\", 0, "\\", "\x95\\", "\x95\\", ""},
        // A drive that is not mapped: the canonical path fails.
        PathCase{"Q:\\X", "", -1, "", "", "", ""}));

// A relative argument is resolved against the current drive and its
// current directory.
TEST_F(DiskTest, RelativePathsFromTheCurrentDirectory) {
  add(ImageBuilder::floppy_1440());
  add(ImageBuilder::floppy_1440());  // B:
  fake.set_current_drive(1);
  fake.set_current_directory(2, "WORK\\SUB");
  const PathCase cases[] = {
      {"readme.txt", "B:\\WORK\\SUB\\README.TXT", 1, "\\WORK\\SUB",
       "README.TXT", "README", "TXT"},
      {"..\\x.y", "B:\\WORK\\X.Y", 1, "\\WORK", "X.Y", "X", "Y"},
      {"\\foo\\*.txt", "B:\\FOO\\????????.TXT", 1, "\\FOO", "????????.TXT",
       "????????", "TXT"},
  };
  for (const PathCase& c : cases) {
    PathSpec parsed;
    parse_path(parsed, fake.drives(), c.argument);
    expect_parsed(parsed, c);
  }
}

TEST(UpcasePath, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a:\\docs\\x.txt", "A:\\DOCS\\X.TXT"},
      {"\x82\x61z", "\x82\x61Z"},        // pair, then a letter
      {"\x9F\xFCz", "\x9F\xFCZ"},        // highest trail byte
      {"\xE0\x40z", "\xE0\x40Z"},        // lowest trail byte
      {"\xF0\x61z", "\xF0\x61Z"},        // highest lead byte
      {"\xF1\x61z", "\xF1\x41Z"},        // not a lead byte
      {"\x80\x61", "\x80\x41"},          // not a lead byte
      {"\x82\x7F\x61", "\x82\x7F\x41"},  // 7Fh is no trail byte
      {"\x82\x3F\x61", "\x82\x3F\x41"},  // below the trail range
      {"\x82\xFD\x61", "\x82\xFD\x41"},  // above the trail range
      {"\x82", "\x82"},                  // lead byte at the end
      {"{|}~`@[", "{|}~`@["},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    upcase_path(text.data());
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Texts that do not fit their fixed fields end the program.
class PathTooLong : public DiskTest {
 protected:
  void SetUp() override { add(ImageBuilder::floppy_1440()); }
  void expect_refused(const std::string& argument) {
    std::string message;
    PathSpec parsed;
    EXPECT_EQ(
        exit_status([&] { parse_path(parsed, fake.drives(), argument.c_str()); },
                    message),
        1)
        << argument;
    EXPECT_EQ(message, "zelk: path too long\n") << argument;
  }
  void expect_accepted(const std::string& argument) {
    PathSpec parsed;
    parse_path(parsed, fake.drives(), argument.c_str());
    EXPECT_EQ(parsed.drive, 0) << argument;
  }
};

TEST_F(PathTooLong, FieldLimits) {
  // The canonical name cuts each component to 8.3, so a long component or
  // argument fits; only the resolved path can be too long: 79 characters at
  // most.
  const std::string dir65 = "\\" + std::string(64, 'D');
  expect_accepted(dir65 + "\\X");
  expect_accepted("\\ABCDEFGHI.TXT");
  expect_accepted("\\ABCDEFGH.TX.");  // the trailing '.' goes first
  expect_accepted("A:\\" + std::string(63, 'D') + "\\ABCDEFGH.TXT");
  expect_accepted(std::string(200, 'X'));
  std::string deep = "CCCCCCCC";
  for (int i = 0; i < 7; ++i) deep += "\\CCCCCCCC";  // 71 characters
  fake.set_current_directory(1, deep);
  expect_refused("XXXXXXXX");
}

}  // namespace
}  // namespace zelk::test
