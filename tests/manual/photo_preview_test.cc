// The preview's words and blocks for small thumbnails: what the caption
// says for a whole, a cut, a progressive and a broken picture, and the
// cells of both drawings (half blocks on UTF-8, spaces elsewhere).

#include "manual/photo_preview.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// 2 x 3 pixels: red, green / blue, white / black, grey.
Thumbnail small_picture(uint32_t decoded_rows) {
  Thumbnail t;
  t.width = 2;
  t.height = 3;
  t.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 9, 9, 9};
  t.decoded_rows = decoded_rows;
  t.image_width = 2;
  t.image_height = 3;
  t.image_rows = decoded_rows;
  t.sound_rows = 3;
  return t;
}

TEST(PhotoPreview, Captions) {
  Thumbnail whole = small_picture(3);
  whole.image_width = 4000;
  whole.image_height = 3000;
  whole.image_rows = 3000;
  whole.sound_rows = 3000;
  Thumbnail cut = whole;
  cut.image_rows = 1200;
  Thumbnail none = whole;
  none.image_rows = 0;
  Thumbnail broken = cut;
  broken.sound_rows = 800;
  Thumbnail progressive = cut;
  progressive.progressive = true;
  const struct {
    Thumbnail picture;
    const char* said;
  } cases[] = {
      {whole, "the picture, 4000 x 3000 pixels: every row decodes\n"},
      {cut, "the picture, 4000 x 3000 pixels: 1200 of 3000 rows decode\n"},
      {none, "the picture, 4000 x 3000 pixels: no row of it decodes yet\n"},
      {broken,
       "the picture, 4000 x 3000 pixels: 1200 of 3000 rows decode; the "
       "picture breaks at row 801\n"},
      {progressive,
       "the picture, 4000 x 3000 pixels, progressive: every row, as sharp as "
       "the scans so far\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_caption(c.picture), c.said);
}

TEST(PhotoPreview, BlocksOfTheDecodedRows) {
  const struct {
    uint32_t decoded;
    bool utf8;
    const char* drawn;
  } cases[] = {
      {3, true,
       "\x1b[38;2;255;0;0;48;2;0;0;255m\xE2\x96\x80"
       "\x1b[38;2;0;255;0;48;2;255;255;255m\xE2\x96\x80\x1b[m\n"
       "\x1b[38;2;0;0;0;49m\xE2\x96\x80\x1b[38;2;9;9;9;49m\xE2\x96\x80\x1b[m\n"},
      // The row below the first is not decoded yet: not drawn.
      {1, true,
       "\x1b[38;2;255;0;0;49m\xE2\x96\x80\x1b[38;2;0;255;0;49m\xE2\x96\x80"
       "\x1b[m\n"},
      {0, true, ""},
      // Without half blocks, every other row as coloured spaces.
      {3, false,
       "\x1b[48;2;255;0;0m \x1b[48;2;0;255;0m \x1b[m\n"
       "\x1b[48;2;0;0;0m \x1b[48;2;9;9;9m \x1b[m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_blocks(small_picture(c.decoded), c.utf8), c.drawn)
        << c.decoded << (c.utf8 ? " utf8" : "");
  }
}

}  // namespace
}  // namespace zelk
