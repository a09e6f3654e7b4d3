// The preview of a photo on a real terminal: a 16 x 16 PNG whose pixels
// follow from x and y, drawn in upper half blocks with 24-bit colour; the
// first look shows the rows its first cluster holds, the manual mode's
// boundary view the whole picture once the second cluster is offered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::PtyProcess;

constexpr uint32_t kSide = 16;

uint8_t red(uint32_t x, uint32_t) { return static_cast<uint8_t>(x * 16); }
uint8_t green(uint32_t, uint32_t y) { return static_cast<uint8_t>(y * 16); }
uint8_t blue(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) * 8); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32_of(&out[start], out.size() - start));
}

// The pattern as an RGB PNG whose rows are stored, not compressed: row r
// lies at bytes 48 + 49 r to 48 + 49 (r + 1), so the first 512-byte
// cluster holds rows 0 to 8 whole.
std::vector<uint8_t> pattern_png() {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < kSide; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < kSide; ++x) {
      raw.push_back(red(x, y));
      raw.push_back(green(x, y));
      raw.push_back(blue(x, y));
    }
  }
  std::vector<uint8_t> zlib = {0x78, 0x01, 0x01};
  const auto n = static_cast<uint16_t>(raw.size());
  zlib.push_back(static_cast<uint8_t>(n));
  zlib.push_back(static_cast<uint8_t>(n >> 8));
  zlib.push_back(static_cast<uint8_t>(~n));
  zlib.push_back(static_cast<uint8_t>(~n >> 8));
  zlib.insert(zlib.end(), raw.begin(), raw.end());
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(zlib, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, kSide);
  put32(header, kSide);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", {});
  return png;
}

std::string rgb(uint32_t x, uint32_t y) {
  return std::to_string(red(x, y)) + ";" + std::to_string(green(x, y)) + ";" +
         std::to_string(blue(x, y));
}

// What the terminal gets for the picture's first rows: a line of half
// blocks for each two rows, the top row's colour in front, the lower one's
// behind, a last odd row over the terminal's own background.
std::string blocks(uint32_t rows) {
  std::string out;
  for (uint32_t y = 0; y < rows; y += 2) {
    for (uint32_t x = 0; x < kSide; ++x) {
      out += "\x1b[38;2;" + rgb(x, y);
      out += y + 1 < rows ? ";48;2;" + rgb(x, y + 1) : std::string(";49");
      out += "m\xE2\x96\x80";
    }
    out += "\x1b[m\n";
  }
  return out;
}

// The output with the terminal's CRs left out: the line ends are not what
// is tested here.
std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(PhotoPreview, FirstLookAndManualModeDrawThePicture) {
  test::TempDir dir;
  auto builder = test::ImageBuilder::floppy_1440();
  const std::vector<uint8_t> png = pattern_png();
  ASSERT_GT(png.size(), 512u);
  ASSERT_LE(png.size(), 1024u);
  builder.file("PATTERN.PNG", png, {2, 3}, /*deleted=*/true);
  const std::string image = dir.write("floppy.img", builder.build());

  PtyProcess zelk({ZELK_BINARY, "--image", image, "A:\\*.PNG"});
  ASSERT_TRUE(zelk.wait_for("(y/n/q)? >")) << zelk.output();
  zelk.send("y");
  ASSERT_TRUE(zelk.wait_for("input first charactor >")) << zelk.output();
  const std::string first_look = without_cr(zelk.output());
  const std::string caption = "the picture, 16 x 16 pixels: 9 of 16 rows decode\n";
  const size_t at = first_look.find(caption);
  ASSERT_NE(at, std::string::npos) << first_look;
  EXPECT_EQ(first_look.substr(at + caption.size(), blocks(9).size()), blocks(9));

  zelk.send("P");
  ASSERT_TRUE(zelk.wait_for("Quit)? >")) << zelk.output();
  const size_t before_manual = zelk.output().size();
  zelk.send("m");
  ASSERT_TRUE(zelk.wait_for("/Help-more/Quit)>", 10000, before_manual)) << zelk.output();
  const std::string view = without_cr(zelk.output().substr(before_manual));
  const std::string whole = "the picture, 16 x 16 pixels: every row decodes\n";
  const size_t shown = view.find(whole);
  ASSERT_NE(shown, std::string::npos) << view;
  EXPECT_EQ(view.substr(shown + whole.size(), blocks(16).size()), blocks(16));

  zelk.send("y");
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
}

// Without colour the picture is a line of text.
TEST(PhotoPreview, PlainTextWithoutColour) {
  test::TempDir dir;
  auto builder = test::ImageBuilder::floppy_1440();
  builder.file("PATTERN.PNG", pattern_png(), {2, 3}, /*deleted=*/true);
  const std::string image = dir.write("floppy.img", builder.build());
  PtyProcess zelk({ZELK_BINARY, "--image", image, "--color=never", "A:\\*.PNG"});
  ASSERT_TRUE(zelk.wait_for("(y/n/q)? >")) << zelk.output();
  zelk.send("y");
  ASSERT_TRUE(zelk.wait_for("input first charactor >")) << zelk.output();
  EXPECT_NE(zelk.output().find("the picture, 16 x 16 pixels: 9 of 16 rows decode"),
            std::string::npos);
  EXPECT_EQ(zelk.output().find("\x1b[38;2;"), std::string::npos) << zelk.output();
  zelk.send("\x03");
  zelk.wait_exit();
}

}  // namespace
}  // namespace zelk
