// Around the dialog's questions: h and ? show what a prompt's keys do and
// ask it again, "!" takes a mode for every remaining entry, the first look
// names what the first cluster holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/dialog_keys.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

std::string hl(const std::string& text) { return "\x1b[33m" + text + "\x1b[m"; }

size_t count_of(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos;
       at = s.find(part, at + 1)) {
    ++n;
  }
  return n;
}

struct DialogRun {
  FakePlatform fake;
  int status = -1;
  DialogRun(const ImageBuilder& image, const std::string& keys,
      std::vector<std::string> args) {
    fake.add_image(image.build());
    fake.answer(keys);
    PlatformScope scope(fake);
    status = run_zelk(fake.drives(), args, false);
  }
};

// Three photos of two clusters each, in a row, their first letters known
// from the pattern.
ImageBuilder three_photos() {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  std::vector<uint8_t> jpeg(1000, 0x55);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  jpeg[2] = 0xFF;
  image.file("IMG_0001.JPG", jpeg, {0x10, 0x11}, true);
  image.file("IMG_0002.JPG", jpeg, {0x12, 0x13}, true);
  image.file("IMG_0003.JPG", jpeg, {0x14, 0x15}, true);
  return image;
}

TEST(DialogKeys, HelpAtEachPromptThenThePromptAgain) {
  // h at the entry's question, ? at the mode's, then y and a; n, n.
  DialogRun r(three_photos(), "hy?ann", {"I*.JPG"});
  const std::string out = r.fake.console_text();
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(count_of(out, hl("(y/n/q)? >")), 4u) << out;
  EXPECT_NE(out.find(std::string(kEntryHelp) + hl("(y/n/q)? >")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(mode_help()), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "clusters (Text/Japanese/Binary/LZH/Format/Auto/Manual/No/Quit)? >"),
            2u)
      << out;
  EXPECT_EQ(count_of(out, "done.\n"), 1u) << out;
}

TEST(DialogKeys, OneModeForAllRemainingEntries) {
  // y, then ! and a: the second and third photo ask nothing.
  DialogRun r(three_photos(), "y!a", {"I*.JPG"});
  const std::string out = r.fake.console_text();
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(count_of(out, "done.\n"), 3u) << out;
  EXPECT_EQ(count_of(out, hl("(y/n/q)? >")), 1u) << out;
  EXPECT_EQ(count_of(out, "clusters: mode a, as for the entries before\n"), 2u)
      << out;
  EXPECT_EQ(r.fake.keys_left(), 0u);
}

// q at a cluster prompt ends the run with status 0, and says so.
TEST(DialogKeys, QAtTheChainingPromptSaysWhatItLeft) {
  DialogRun r(three_photos(), "yq", {"IMG_0001.JPG"});
  EXPECT_EQ(r.status, 0);
  const std::string out = r.fake.console_text();
  const std::string word =
      "quit: this entry stays deleted; the ones before it are written\n";
  ASSERT_GE(out.size(), word.size());
  EXPECT_EQ(out.substr(out.size() - word.size()), word) << out;
}

TEST(DialogKeys, TheFirstLookNamesTheClusterAndAMode) {
  DialogRun r(three_photos(), "yn", {"IMG_0001.JPG"});
  EXPECT_NE(r.fake.screen_text().find(
                "the first cluster holds a JPEG picture; mode a (clusters in a "
                "row) fits; m (manual) where it breaks\r\n"),
            std::string::npos)
      << r.fake.screen_text();
}

}  // namespace
}  // namespace zelk
