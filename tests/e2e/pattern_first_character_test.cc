// --all gives a deleted short name the first character of the pattern,
// a Shift-JIS one too, and says when it cannot: a wildcard, a character
// the code page lacks or that begins no short name, a name a live file
// has, a trail byte that needs a lead byte the pattern does not give.
// Built floppies, a table of cases; the entry's bytes afterwards are the
// judge (a lead byte E5h is stored as 05h, as every FAT reader expects).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/image_builder.h"

namespace zelk::e2e {
namespace {

using test::ImageBuilder;

struct Entry {
  std::string name11;
  bool deleted;
};

struct PatternCase {
  const char* what;
  std::vector<Entry> entries;  // the last is the one recovered
  std::string pattern;         // UTF-8, after A:\ .
  int code_page;               // 0: the default, 932, in a UTF-8 locale
  std::string out;             // standard output, exactly
  std::string first_two;       // the entry's first two bytes afterwards
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.what; }

class PatternFirstCharacter : public ::testing::TestWithParam<PatternCase> {};

const char kWildcard[] =
    "zelk: the first character of the pattern, *, is a wildcard: names "
    "without a long name get the letter of the names beside them, else _ "
    "or a digit\n";

std::vector<PatternCase> cases() {
  const Entry trail_only{"\xE5\x5C      TXT", true};  // 表 lost its 95h
  const Entry b_txt{"\xE5" "B      TXT", true};
  return {
      {"a kanji", {trail_only}, "表.TXT", 0,
       "A:\\表.TXT: done.\nrecovered 1, skipped 0\n", "\x95\x5C"},
      // 蕋 is E5h 42h: its lead byte is the deleted mark, stored as 05h.
      {"a kanji whose lead byte is E5h", {b_txt}, "蕋.TXT", 0,
       "A:\\蕋.TXT: done.\nrecovered 1, skipped 0\n", "\x05" "B"},
      {"a half-width katakana", {b_txt}, "ｱB.TXT", 0,
       "A:\\ｱB.TXT: done.\nrecovered 1, skipped 0\n", "\xB1" "B"},
      {"a letter", {b_txt}, "xB.TXT", 0,
       "A:\\XB.TXT: done.\nrecovered 1, skipped 0\n", "XB"},
      // In the C locale, bytes of the code page: 90h is É.
      {"an accented letter of code page 850", {b_txt}, "\x90" "B.TXT", 850,
       "A:\\\x90" "B.TXT: done.\nrecovered 1, skipped 0\n", "\x90" "B"},
      {"a wildcard", {b_txt}, "*.TXT", 0,
       std::string(kWildcard) + "A:\\_B.TXT: done.\nrecovered 1, skipped 0\n",
       "_B"},
      {"a wildcard, the letter from the names beside it",
       {{"IMG_0001JPG", false}, {"\xE5MG_0002JPG", true}}, "*.JPG", 0,
       std::string(kWildcard) +
           "A:\\IMG_0002.JPG: done. (first character I guessed from the "
           "names beside it)\nrecovered 1, skipped 0\n",
       "IM"},
      {"a character code page 932 lacks", {b_txt}, "ÄB.TXT", 0,
       "zelk: the first character of the pattern, Ä, is not in code page "
       "932: names without a long name get the letter of the names beside "
       "them, else _ or a digit\nA:\\_B.TXT: done.\nrecovered 1, skipped 0\n",
       "_B"},
      {"a character that begins no short name", {b_txt}, "+B.TXT", 0,
       "zelk: the first character of the pattern, +, begins no short name: "
       "names without a long name get the letter of the names beside them, "
       "else _ or a digit\nA:\\_B.TXT: done.\nrecovered 1, skipped 0\n",
       "_B"},
      {"the name of a live file", {{"XB      TXT", false}, b_txt}, "XB.TXT", 0,
       "zelk: A:\\_B.TXT gets _: the pattern's X gives the name of a file the "
       "directory holds\nA:\\_B.TXT: done.\nrecovered 1, skipped 0\n",
       "_B"},
      {"a trail byte and no lead byte", {trail_only}, "*.TXT", 0,
       "A:\\?\\.TXT: skipped, its second byte ends a Shift-JIS character "
       "whose lead byte the pattern does not give\nrecovered 0, skipped 1\n",
       "\xE5\x5C"},
  };
}

TEST_P(PatternFirstCharacter, TakenOrSaidWhyNot) {
  const PatternCase& c = GetParam();
  TempDir dir;
  ImageBuilder image = ImageBuilder::floppy_1440();
  uint32_t index = 0;
  uint16_t cluster = 2;
  for (const Entry& e : c.entries) {
    const std::string text = "content of " + std::to_string(cluster) + "\n";
    index = image.file(e.name11, std::vector<uint8_t>(text.begin(), text.end()),
                       {cluster}, e.deleted);
    ++cluster;
  }
  const std::string path = dir.path() + "/floppy.img";
  const std::vector<uint8_t> bytes = image.build();
  write_file(path, std::string(bytes.begin(), bytes.end()));

  std::vector<std::string> args = {"--image", path, "--all=a"};
  if (c.code_page != 0) {
    args.push_back("--codepage=" + std::to_string(c.code_page));
  }
  args.push_back("A:\\" + c.pattern);
  const CommandResult r =
      run_zelk(args, "", c.code_page == 0 ? "C.UTF-8" : "C");
  // A skipped file ends the batch with status 4.
  EXPECT_EQ(r.status, c.out.find(": skipped, ") == std::string::npos ? 0 : 4)
      << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(read_file(path).substr(image.entry_offset(0, index), 2),
            c.first_two);
  // fsck.fat reads no Shift-JIS: a trail byte 5Ch is a backslash to it.
  if (c.first_two.find('\\') == std::string::npos) {
    const CommandResult fsck = FatImage::open(path).check();
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, PatternFirstCharacter, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<PatternCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

}  // namespace
}  // namespace zelk::e2e
