// File arguments resolved to drive, directory and pattern.

#include "disk/paths.h"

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

// DOS 3 and later: the platform's canonical name of the argument.
class ParsePath : public DiskTest,
                  public ::testing::WithParamInterface<PathCase> {};

TEST_P(ParsePath, Resolves) {
  add(ImageBuilder::floppy_1440());
  add(ImageBuilder::floppy_1440());  // B:
  PathSpec parsed;
  parse_path(parsed, GetParam().argument);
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
        // A drive that is not mapped: true_name fails.
        PathCase{"Q:\\X", "", -1, "", "", "", ""}));

// Before DOS 3 the path is put together from the current drive and
// directory.
class OldDosPath : public DiskTest,
                   public ::testing::WithParamInterface<PathCase> {
 protected:
  void SetUp() override {
    fake.set_dos_version(0x0210);
    fake.set_current_drive(2);
    fake.set_logical_drive_count(5);
    fake.set_current_directory(3, "WORK\\SUB");
  }
};

TEST_P(OldDosPath, Resolves) {
  PathSpec parsed;
  parse_path(parsed, GetParam().argument);
  expect_parsed(parsed, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Branches, OldDosPath,
    ::testing::Values(
        PathCase{"\\foo\\*.txt", "C:\\FOO\\*.TXT", 2, "\\FOO", "*.TXT", "*",
                 "TXT"},
        PathCase{"/x.y", "C:/X.Y", 2, "\\", "X.Y", "X", "Y"},
        PathCase{"e:\\a\\b", "E:\\A\\B", 4, "\\A", "B", "B", ""},
        PathCase{"f:\\a\\b", "", -1, "", "", "", ""},
        PathCase{"\\foo.", "C:\\FOO.", 2, "\\", "FOO", "FOO", ""},
        PathCase{"readme.txt", "C:\\WORK\\SUB\\README.TXT", 2, "\\WORK\\SUB",
                 "README.TXT", "README", "TXT"},
        PathCase{"d\\", "C:\\WORK\\SUB\\D\\*.*", 2, "\\WORK\\SUB\\D", "*.*",
                 "*", "*"},
        // A Shift-JIS pair keeps its trail byte, even one that is a letter.
        PathCase{"\\\x83\x61x.txt", "C:\\\x83\x61X.TXT", 2, "\\",
                 "\x83\x61X.TXT", "\x83\x61X", "TXT"}));

TEST_F(OldDosPath, RootAsCurrentDirectory) {
  fake.set_current_directory(3, "");
  char result[80];
  resolve_full_path("x", result);
  EXPECT_STREQ(result, "C:\\X");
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
  void SetUp() override {
    fake.set_dos_version(0x0210);
    fake.set_current_drive(0);
    fake.set_logical_drive_count(5);
  }
  void expect_refused(const std::string& argument) {
    std::string message;
    PathSpec parsed;
    EXPECT_EQ(
        exit_status([&] { parse_path(parsed, argument.c_str()); }, message), 1)
        << argument;
    EXPECT_EQ(message, "zelk: path too long\n") << argument;
  }
  void expect_accepted(const std::string& argument) {
    PathSpec parsed;
    parse_path(parsed, argument.c_str());
    EXPECT_EQ(parsed.drive, 0) << argument;
  }
};

TEST_F(PathTooLong, FieldLimits) {
  const std::string dir65 = "\\" + std::string(64, 'D');  // directory of 65
  expect_accepted(dir65 + "\\X");
  expect_refused("\\" + std::string(65, 'D') + "\\X");
  expect_accepted("\\ABCDEFGH.TXT");
  expect_refused("\\ABCDEFGHI.TXT");  // 13 characters
  expect_refused("\\ABCDEFGHI");      // base name of 9
  expect_refused("\\ABC.DEFG");       // extension of 4
  expect_accepted("\\ABCDEFGH.TX.");  // the trailing '.' goes first
  // The work text and the resolved path: 79 characters at most.
  expect_accepted("A:\\" + std::string(63, 'D') + "\\ABCDEFGH.TXT");
  expect_refused("A:\\" + std::string(64, 'D') + "\\ABCDEFGH.TXT");
  expect_refused(std::string(200, 'X'));
  fake.set_current_directory(1, std::string(60, 'C'));
  expect_refused(std::string(20, 'X'));
}

// A canonical name longer than the field it goes into.
class LongTrueName : public FakePlatform {
 public:
  bool true_name(const std::string&, std::string& result) override {
    result = "A:\\" + std::string(77, 'X');
    return true;
  }
};

TEST(TrueNameTooLong, IsRefused) {
  LongTrueName fake;
  PlatformScope scope(fake);
  PathSpec parsed;
  try {
    parse_path(parsed, "X");
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(fake.console_text(), "zelk: path too long\n");
}

}  // namespace
}  // namespace zelk::test
