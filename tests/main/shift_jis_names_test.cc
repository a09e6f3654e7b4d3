// Short names in Shift-JIS whose trail byte is 5Ch: a path through such a
// directory, a name that ends in one, and the lost lead byte they need.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

constexpr uint16_t kFirst = 0x10;

struct Outcome {
  int status;
  std::string console;
  std::vector<uint8_t> image;
};

Outcome run(const ImageBuilder& image, const std::vector<std::string>& args,
            const std::string& keys, bool utf8 = false) {
  FakePlatform fake;
  fake.add_image(image.build());
  fake.set_utf8_locale(utf8);
  fake.answer(keys);
  PlatformScope scope(fake);
  const int status = run_zelk(fake.drives(), args, false);
  return {status, fake.console_text(), fake.image()};
}

// "表" (95h 5Ch) holds a deleted "ソフト.TXT" (83h 5Ch 83h 74h 83h 67h):
// byte 1 of the deleted name is 5Ch, the trail byte of the lost 83h.
ImageBuilder volume() {
  auto image = ImageBuilder::floppy_1440();
  const uint16_t dir = image.directory("\x95\x5C", {5});
  image.cluster_data(kFirst, test::text_bytes(512, 's'));
  image.entry(dir, "\x83\x5C\x83\x74\x83\x67  TXT", test::kAttrArchive, kFirst,
              300, 0, 0, true);
  return image;
}

ImageBuilder recovered(uint8_t first) {
  auto image = volume();
  image.chain({kFirst});
  image.bytes()[image.entry_offset(5, 2)] = first;
  return image;
}

TEST(ShiftJisNames, ATrailByte5ChIsNoSeparator) {
  // The argument's own first byte, in Shift-JIS or converted from UTF-8.
  Outcome r = run(volume(), {"A:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67.TXT"}, "yy");
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.image, recovered(0x83).build());
  r = run(volume(), {"A:\\表\\ソフト.TXT"}, "yy", true);
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.image, recovered(0x83).build());
}

TEST(ShiftJisNames, ASecondByteThatIsOnlyATrailNeedsALeadByte) {
  // "*" gives no letter; "A" and "ソ"'s trail without its lead do not fit,
  // the lead byte 83h with a trail waiting does.
  auto image = volume();
  FakePlatform fake;
  fake.add_image(image.build());
  fake.answer("y");
  fake.type_ahead("A\x83\x5C");
  fake.answer("y");
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), {"A:\\\x95\x5C\\*.TXT"}, false), 0);
  EXPECT_NE(fake.console_text().find("input first charactor >"),
            std::string::npos);
  EXPECT_EQ(fake.image(), recovered(0x83).build());
}

}  // namespace
}  // namespace zelk
