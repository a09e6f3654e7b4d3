// Thumbnails of whole and cut pictures: the PNG colour types decoded pixel
// for pixel, the rows of a cut file exactly the whole file's rows as far
// as they go, a progressive JPEG whole however cut, and what is no picture.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/fixture_files.h"
#include "formats/thumbnail.h"

namespace zelk {
namespace {

using test::format_file;

struct PatternCase {
  const char* file;
  // The RGB the pixel (x, y) has in the file.
  std::array<uint8_t, 3> (*pixel)(uint32_t x, uint32_t y);
};

std::array<uint8_t, 3> colour_pixel(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16),
          static_cast<uint8_t>((x + y) * 8)};
}
std::array<uint8_t, 3> grey_pixel(uint32_t x, uint32_t y) {
  const auto v = static_cast<uint8_t>(x * 16 + y);
  return {v, v, v};
}
std::array<uint8_t, 3> bit_pixel(uint32_t x, uint32_t y) {
  const uint8_t v = (x + y) % 2 != 0 ? 255 : 0;
  return {v, v, v};
}
std::array<uint8_t, 3> palette_pixel(uint32_t x, uint32_t y) {
  const uint32_t i = x + 16 * y;
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
          static_cast<uint8_t>(i * 7 % 256)};
}

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.file; }

class PngPatterns : public testing::TestWithParam<PatternCase> {};

TEST_P(PngPatterns, DecodePixelForPixel) {
  const std::vector<uint8_t> bytes = format_file(GetParam().file);
  Thumbnail t;
  ASSERT_TRUE(decode_thumbnail(bytes, 80, 48, t));
  ASSERT_EQ(t.width, 16u);
  ASSERT_EQ(t.height, 16u);
  EXPECT_EQ(t.decoded_rows, 16u);
  EXPECT_EQ(t.image_rows, 16u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const std::array<uint8_t, 3> want = GetParam().pixel(x, y);
      const uint8_t* got = &t.rgb[(y * 16 + x) * 3];
      ASSERT_EQ((std::array<uint8_t, 3>{got[0], got[1], got[2]}), want)
          << "pixel " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thumbnail, PngPatterns,
    testing::Values(PatternCase{"pattern-rgb.png", colour_pixel},
                    PatternCase{"pattern-rgba.png", colour_pixel},
                    PatternCase{"pattern-l.png", grey_pixel},
                    PatternCase{"pattern-la.png", grey_pixel},
                    PatternCase{"pattern-16.png", grey_pixel},
                    PatternCase{"pattern-1.png", bit_pixel},
                    PatternCase{"pattern-p.png", palette_pixel}));

// A cut file decodes to the whole file's picture as far as it goes; the
// rows below are not claimed.
TEST(Thumbnail, ACutPictureKeepsTheRowsItHolds) {
  for (const char* file : {"baseline.jpg", "image.png", "restart.jpg"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = format_file(file);
    Thumbnail whole;
    ASSERT_TRUE(decode_thumbnail(bytes, 64, 64, whole));
    EXPECT_EQ(whole.decoded_rows, whole.height);
    EXPECT_EQ(whole.image_rows, whole.image_height);
    EXPECT_LE(whole.width, 64u);
    EXPECT_LE(whole.height, 64u);
    // The shape is the picture's.
    EXPECT_NEAR(double(whole.width) / whole.height,
                double(whole.image_width) / whole.image_height, 0.1);

    Thumbnail cut;
    ASSERT_TRUE(decode_thumbnail(
        std::span<const uint8_t>(bytes).first(bytes.size() / 2), 64, 64, cut));
    ASSERT_EQ(cut.width, whole.width);
    ASSERT_EQ(cut.height, whole.height);
    EXPECT_GT(cut.decoded_rows, 0u);
    EXPECT_LT(cut.decoded_rows, whole.height);
    EXPECT_LT(cut.image_rows, cut.image_height);
    const size_t row = size_t{whole.width} * 3;
    for (uint32_t y = 0; y < cut.decoded_rows; ++y) {
      ASSERT_TRUE(std::equal(cut.rgb.begin() + y * row, cut.rgb.begin() + (y + 1) * row,
                             whole.rgb.begin() + y * row))
          << "row " << y;
    }
  }
}

TEST(Thumbnail, AProgressiveJpegIsWholeButCoarseWhenCut) {
  const std::vector<uint8_t> bytes = format_file("progressive.jpg");
  Thumbnail t;
  ASSERT_TRUE(decode_thumbnail(std::span<const uint8_t>(bytes).first(bytes.size() / 3),
                               40, 30, t));
  EXPECT_TRUE(t.progressive);
  EXPECT_EQ(t.decoded_rows, t.height);
  EXPECT_EQ(t.width, 40u);
  EXPECT_EQ(t.height, 30u);
}

// Bytes that begin no picture, or only its signature, give none.
TEST(Thumbnail, NoPictureNoThumbnail) {
  const std::vector<uint8_t> jpeg = format_file("baseline.jpg");
  const std::vector<uint8_t> png = format_file("image.png");
  const std::vector<uint8_t> text = format_file("text.txt");
  const std::vector<uint8_t> empty;
  const struct {
    const char* name;
    std::span<const uint8_t> bytes;
  } cases[] = {
      {"text", text},
      {"nothing", empty},
      {"JPEG signature only", std::span<const uint8_t>(jpeg).first(3)},
      {"PNG header cut", std::span<const uint8_t>(png).first(20)},
  };
  for (const auto& c : cases) {
    Thumbnail t;
    EXPECT_FALSE(decode_thumbnail(c.bytes, 80, 40, t)) << c.name;
  }
  Thumbnail t;
  EXPECT_FALSE(decode_thumbnail(jpeg, 0, 40, t)) << "no room";
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A cluster of another photo in the middle: the picture breaks there.
TEST(Thumbnail, AForeignClusterBreaksThePicture) {
  constexpr size_t kCluster = 4096;
  for (const char* file : {"baseline.jpg", "image.png"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = format_file(file);
    const std::vector<uint8_t> other = format_file("other.jpg");
    Thumbnail whole;
    ASSERT_TRUE(decode_thumbnail(bytes, 64, 64, whole));
    EXPECT_EQ(whole.sound_rows, whole.image_height);
    const size_t at = bytes.size() / 2 / kCluster * kCluster;
    std::copy(other.begin() + 8192, other.begin() + 8192 + kCluster, bytes.begin() + at);
    Thumbnail spliced;
    ASSERT_TRUE(decode_thumbnail(bytes, 64, 64, spliced, kCluster));
    EXPECT_LT(spliced.sound_rows, spliced.image_height);
    // Found near the splice: the rows the clusters before it hold are sound
    // (a JPEG's seam, judged on whole block rows, may show one cluster
    // early).
    Thumbnail before;
    ASSERT_TRUE(decode_thumbnail(std::span<const uint8_t>(bytes).first(at - kCluster),
                                 64, 64, before));
    EXPECT_GE(spliced.sound_rows, before.image_rows);
  }
}

}  // namespace
}  // namespace zelk
