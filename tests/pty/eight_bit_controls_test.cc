// Names and content that hold the 8-bit controls CSI (9Bh), OSC (9Dh) and
// ST (9Ch), shown on a real terminal in the C locale and in a Shift-JIS one:
// such a byte reaches the terminal only inside a Shift-JIS pair, and only
// where the locale's charset is Shift-JIS.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "os/cp932.h"
#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::PtyOptions;
using test::PtyProcess;

// Where output holds a byte 80h-9Fh that is not inside a Shift-JIS pair
// (with pairs: every such byte at all); npos when there is none.
size_t lone_eight_bit_control(const std::string& output, bool pairs) {
  for (size_t i = 0; i < output.size(); ++i) {
    const auto b = static_cast<uint8_t>(output[i]);
    if (pairs && is_cp932_lead_byte(b) && i + 1 < output.size() &&
        is_cp932_trail_byte(static_cast<uint8_t>(output[i + 1]))) {
      ++i;
      continue;
    }
    if (b >= 0x80 && b <= 0x9F) return i;
  }
  return std::string::npos;
}

struct LocaleCase {
  const char* name;
  const char* locale;
  bool shift_jis;
  const char* shown_name;  // the deleted name as the listing shows it
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class EightBitControls : public testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    auto builder = test::ImageBuilder::floppy_1440();
    // 9Bh 9Dh is a pair in a name; lone controls in the content, at the end
    // of the first cluster and the start of the second, where the manual
    // mode shows them as text.
    const std::string controls = "\x9b" "2J \x9d" "0;t\x9c \x82\xa0\r\n";
    std::string content = "HEAD " + controls;
    content += std::string(512 - content.size() - controls.size(), 'x');
    content += controls + "MARK " + controls;
    content.resize(1024, 'y');
    builder.file("A\x9b\x9d" "B.TXT",
                 std::vector<uint8_t>(content.begin(), content.end()), {2, 3},
                 /*deleted=*/true);
    image_ = dir_.write("floppy.img", builder.build());
  }
  PtyOptions options() const {
    PtyOptions o;
    o.environment = {std::string("LC_ALL=") + GetParam().locale};
    return o;
  }

  test::TempDir dir_;
  std::string image_;
};

TEST_P(EightBitControls, NeverReachTheTerminalAlone) {
  const LocaleCase& c = GetParam();
  PtyProcess listing({ZELK_BINARY, "--image", image_, "-q"}, options());
  EXPECT_EQ(listing.wait_exit(), 0) << listing.output();
  EXPECT_NE(listing.output().find(c.shown_name), std::string::npos)
      << testing::PrintToString(listing.output());
  EXPECT_EQ(lone_eight_bit_control(listing.output(), c.shift_jis),
            std::string::npos)
      << testing::PrintToString(listing.output());

  // The first look at the content, then the manual mode's boundary view.
  PtyProcess offer({ZELK_BINARY, "--image", image_, "A:\\*.TXT"}, options());
  ASSERT_TRUE(offer.wait_for("(y/n/q)? >")) << offer.output();
  offer.send("y");
  ASSERT_TRUE(offer.wait_for("charactor >")) << offer.output();
  offer.send("A");
  ASSERT_TRUE(offer.wait_for("Quit)? >")) << offer.output();
  offer.send("m");
  ASSERT_TRUE(offer.wait_for("MARK ")) << offer.output();
  offer.send("\x03");
  EXPECT_EQ(offer.wait_exit(), 130);
  EXPECT_EQ(lone_eight_bit_control(offer.output(), c.shift_jis),
            std::string::npos)
      << testing::PrintToString(offer.output());
}

INSTANTIATE_TEST_SUITE_P(
    Pty, EightBitControls,
    testing::Values(LocaleCase{"c", "C", false, "???B.TXT"},
                    LocaleCase{"shift_jis", "ja_JP.SJIS", true,
                               "?\x9b\x9d" "B.TXT"}),
    [](const testing::TestParamInfo<LocaleCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zelk
