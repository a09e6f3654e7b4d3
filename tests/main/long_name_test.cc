// Long names in whole program runs on the fake platform: the listing in
// either charset, the first byte the slots give, a short name that is
// taken, and arguments that arrive in UTF-8.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "volume/long_name.h"
#include "console/settings.h"
#include "dialog/folder_dialog.h"
#include "dialog/zelk_main.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

constexpr uint16_t kFirst = 0x10;

// Writes the slots of a long name for the short name into the root, then
// the short entry; deleted marks every one of them E5h.
void long_named_file(ImageBuilder& image, const std::u16string& name,
                     const std::string& name11, bool deleted) {
  std::u16string units = name;
  if (units.size() % 13 != 0) units += u'\0';
  while (units.size() % 13 != 0) units += u'\xFFFF';
  const uint32_t count = static_cast<uint32_t>(units.size() / 13);
  const uint8_t checksum =
      short_name_checksum(reinterpret_cast<const uint8_t*>(name11.data()));
  static constexpr int kOffsets[13] = {1,  3,  5,  7,  9,  14, 16,
                                       18, 20, 22, 24, 28, 30};
  for (uint32_t n = count; n >= 1; --n) {
    const uint32_t i = image.entry(0, "SLOT       ", 0x0F, 0, 0);
    uint8_t* s = image.bytes().data() + image.entry_offset(0, i);
    std::memset(s, 0, 32);
    s[0] = deleted ? 0xE5 : static_cast<uint8_t>(n == count ? n | 0x40 : n);
    s[11] = 0x0F;
    s[13] = checksum;
    for (int k = 0; k < 13; ++k) {
      store_le16(s + kOffsets[k], units[(n - 1) * 13 + k]);
    }
  }
  image.entry(0, name11, test::kAttrArchive, deleted ? kFirst : 2, 300, 0, 0,
              deleted);
}

struct Outcome {
  int status;
  std::string console;
  std::vector<uint8_t> image;
};

Outcome run(const ImageBuilder& image, const std::vector<std::string>& args,
        const std::string& keys, bool utf8) {
  FakePlatform fake;
  fake.add_image(image.build());
  fake.set_utf8_locale(utf8);
  fake.answer(keys);
  PlatformScope scope(fake);
  const int status = run_zelk(fake.drives(), args, false);
  return {status, fake.console_text(), fake.image()};
}

ImageBuilder report_volume() {
  auto image = ImageBuilder::floppy_1440();
  image.cluster_data(kFirst, test::text_bytes(512, 'r'));
  long_named_file(image, u"Résumé 2026.txt", "R\x90SUM\x90~1TXT", true);
  return image;
}

TEST(LongNameRun, ListedInTheLocalesCharset) {
  const std::string columns =
      "?\x90SUM\x90~1.TXT  a-----       300  80/00/00  00:00:00  cluster:0010H  ";
  EXPECT_EQ(run(report_volume(), {"-q"}, "", true).console,
            columns + "Résumé 2026.txt  \n");
  EXPECT_EQ(run(report_volume(), {"-q"}, "", false).console,
            columns + "R?sum? 2026.txt  \n");
}

// The listing gathers its lines in blocks; a line with a long name goes out
// between the lines around it all the same.
TEST(LongNameRun, ListedInOrderAmongShortNames) {
  auto image = ImageBuilder::floppy_1440();
  image.entry(0, "BEFORE  TXT", test::kAttrArchive, 0x20, 1, 0, 0, true);
  long_named_file(image, u"Résumé 2026.txt", "R\x90SUM\x90~1TXT", true);
  image.entry(0, "AFTER   TXT", test::kAttrArchive, 0x21, 2, 0, 0, true);
  EXPECT_EQ(
      run(image, {"-q"}, "", true).console,
      "?EFORE.TXT    a-----         1  80/00/00  00:00:00  cluster:0020H  \n"
      "?\x90SUM\x90~1.TXT  a-----       300  80/00/00  00:00:00  cluster:0010H  "
      "Résumé 2026.txt  \n"
      "?FTER.TXT     a-----         2  80/00/00  00:00:00  cluster:0021H  \n");
}

TEST(LongNameRun, TheSlotsGiveTheFirstByteAndComeBack) {
  Outcome r = run(report_volume(), {"A:\\résumé*"}, "yy", true);
  EXPECT_EQ(r.status, 0);
  // The dialog's entry line ends with the long name too.
  EXPECT_EQ(r.console.substr(0, r.console.find("\x1b")),
            "?\x90SUM\x90~1.TXT  a-----       300  80/00/00  00:00:00  "
            "cluster:0010H  Résumé 2026.txt  ");
  EXPECT_EQ(r.console.find("input first"), std::string::npos) << r.console;
  auto expected = report_volume();
  expected.chain({kFirst});
  uint8_t* slot = expected.bytes().data() + expected.entry_offset(0, 0);
  slot[0] = 0x42;
  slot[32] = 0x01;
  slot[64] = 'R';
  EXPECT_EQ(r.image, expected.build());
}

// A long name makes an argument longer than any 8.3 path: only its
// canonical form has to fit the path fields.
TEST(LongNameRun, AnArgumentLongerThanAnyShortPathMatches) {
  auto image = ImageBuilder::floppy_1440();
  image.cluster_data(kFirst, test::text_bytes(512, 'r'));
  std::u16string name(120, u'n');
  name.insert(0, u"Notes");
  name += u".txt";
  long_named_file(image, name, "NOTESN~1TXT", true);
  const std::string argument = "A:\\Notes" + std::string(120, 'n') + ".txt";
  Outcome r = run(image, {argument}, "n", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console.substr(0, 13), "?OTESN~1.TXT ") << r.console;
}

// A live file took the short name: the letter is asked, and the slots,
// whose checksum is of the old short name, stay deleted.
TEST(LongNameRun, ATakenShortNameKeepsTheSlotsDeleted) {
  auto image = ImageBuilder::floppy_1440();
  image.file("R\x90SUM\x90~1TXT", test::text_bytes(100), {2});
  image.cluster_data(kFirst, test::text_bytes(512, 'r'));
  long_named_file(image, u"Résumé 2026.txt", "R\x90SUM\x90~1TXT", true);
  Outcome r = run(image, {"A:\\*.TXT"}, "yXy", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.console.find("R\x90SUM\x90~1.TXT: a file of this name exists\n"),
            std::string::npos);
  EXPECT_NE(r.console.find("input first charactor >"), std::string::npos);
  EXPECT_NE(r.console.find("zelk: the long name stays deleted: it belongs to "
                           "R\x90SUM\x90~1.TXT\n"),
            std::string::npos)
      << r.console;
  auto expected = image;
  expected.chain({kFirst});
  expected.bytes()[expected.entry_offset(0, 3)] = 'X';
  EXPECT_EQ(r.image, expected.build());
}

// Short names are Shift-JIS: a UTF-8 argument is converted before it is
// matched; on another locale its bytes are taken as they are.
TEST(LongNameRun, Utf8ArgumentsMatchShiftJisShortNames) {
  auto image = ImageBuilder::floppy_1440();
  image.entry(0, "\x93\xFA\x96\x7B    TXT", test::kAttrArchive, kFirst, 300,
              0, 0, true);
  Outcome r = run(image, {"A:\\日本.TXT"}, "n", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console.substr(0, 9), "?\xFA\x96\x7B.TXT ");
  EXPECT_EQ(r.console.find("No match."), std::string::npos);
  EXPECT_EQ(run(image, {"A:\\日本.TXT"}, "n", false).console, "No match.\n");
}

// The screen takes bytes only: a long name in a path goes there in
// Shift-JIS where it has the character on a UTF-8 locale (the screen turns
// that into UTF-8), else "?"; never a control code. Short names pass as the
// disk holds them.
TEST(ShownPathOnTheScreen, LongNamesAsTheScreenCanShowThem) {
  const struct {
    bool utf8;
    std::u16string name;
    std::string bytes;
  } cases[] = {
      {false, u"Caf\u00e9 notes", "Caf? notes"},
      {true, u"Caf\u00e9 notes", "Caf? notes"},
      {true, u"\u65e5\u672c", "\x93\xfa\x96\x7b"},
      {false, u"\u65e5\u672c", "??"},
      {true, u"a\u009b1m\u0007", "a?1m?"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.set_utf8_locale(c.utf8);
    PlatformScope scope(fake);
    ShownPath path("A:\\\x93\xfa\\");
    path.append_long_name(c.name).append("\\");
    EXPECT_EQ(path.screen_bytes(), "A:\\\x93\xfa\\" + c.bytes + "\\")
        << c.bytes;
  }
}

// Names packed for later (a batch keeps one for each file it restored)
// come back as they went in: short-name bytes as bytes, long names of
// every width and length as long names; several share one string, and one
// cut short stops at its end.
TEST(ShownPathPacked, ComesBackAsItWentIn) {
  FakePlatform fake;
  fake.set_utf8_locale(true);
  PlatformScope scope(fake);
  const CodePage page = kDefaultSettings.short_names;
  std::vector<ShownPath> paths;
  paths.emplace_back("A:\\\x93\xfa\\");
  paths.emplace_back();
  paths.emplace_back().append_long_name(u"Caf\u00e9 notes.txt");
  paths.emplace_back().append_long_name(u"\u65e5\u672c\xd800.txt");
  paths.emplace_back().append_long_name(std::u16string(300, u'x'));
  paths.emplace_back("\x93\xfa").append_long_name(u"\u65e5").append("\\");
  paths.emplace_back(std::string(256, 'b'));
  std::string packed;
  std::vector<size_t> starts;
  for (const ShownPath& path : paths) {
    starts.push_back(packed.size());
    path.pack_into(packed);
  }
  for (size_t k = 0; k < paths.size(); ++k) {
    const ShownPath back = ShownPath::unpacked(packed, starts[k]);
    EXPECT_EQ(back.utf8(page), paths[k].utf8(page)) << k;
    EXPECT_EQ(back.screen_bytes(), paths[k].screen_bytes()) << k;
  }
  for (size_t cut = 0; cut < packed.size(); cut += 7) {
    (void)ShownPath::unpacked(std::string_view(packed).substr(0, cut), 0);
  }
}

}  // namespace
}  // namespace zelk
