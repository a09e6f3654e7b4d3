/*
 * Shows how much of a JPEG or PNG decodes and, on a colour terminal, draws it. show_photo_preview
 * checks the leading bytes, has decode_thumbnail fill a Thumbnail, prints the caption and then the
 * blocks, counting screen lines as it goes. The caption and block builders only turn that
 * Thumbnail into strings.
 */
#include "manual/photo_preview.h"

#include <algorithm>
#include <cstring>

#include "console/streams.h"
#include "os/platform.h"

namespace zelk {

namespace {

constexpr char kUpperHalfBlock[] = "\xE2\x96\x80";

// Leaves off the closing "m", so a second colour can follow in the same escape sequence.
void add_colour(std::string& out, const char* which, const uint8_t* rgb) {
  out += which;
  out += std::to_string(rgb[0]) + ';' + std::to_string(rgb[1]) + ';' +
         std::to_string(rgb[2]);
}

}  // namespace

bool is_previewed_picture(std::span<const uint8_t> head) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each size test comes before the bytes are read, so an empty or short span gives false.
  return (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 &&
          head[2] == 0xFF) ||
         (head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0);
}

std::string picture_caption(const Thumbnail& picture) {
  std::string text = "the picture, " + std::to_string(picture.image_width) +
                     " x " + std::to_string(picture.image_height) + " pixels";
  // Returns early: a progressive picture gets neither a row count nor a break note.
  if (picture.progressive) {
    return text + ", progressive: every row, as sharp as the scans so far\n";
  }
  if (picture.image_rows >= picture.image_height) {
    text += ": every row decodes";
  } else if (picture.image_rows == 0) {
    text += ": no row of it decodes yet";
  } else {
    text += ": " + std::to_string(picture.image_rows) + " of " +
            std::to_string(picture.image_height) + " rows decode";
  }
  if (picture.sound_rows < picture.image_height) {
    // sound_rows is a count and the text numbers rows from 1: 40 sound rows give "breaks at row
    // 41".
    text += "; the picture breaks at row " + std::to_string(picture.sound_rows + 1);
  }
  return text + "\n";
}

std::string picture_blocks(const Thumbnail& picture, bool utf8) {
  std::string out;
  const uint32_t rows = std::min(picture.decoded_rows, picture.height);
  // Five rows give three lines, y = 0, 2 and 4; the last has no row below.
  for (uint32_t y = 0; y < rows; y += 2) {
    const uint8_t* top = &picture.rgb[size_t{y} * picture.width * 3];
    const uint8_t* below =
        y + 1 < rows ? top + size_t{picture.width} * 3 : nullptr;
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (!utf8) {
        add_colour(out, "\x1b[48;2;", top + x * 3);
        out += "m ";
        continue;
      }
      add_colour(out, "\x1b[38;2;", top + x * 3);
      // A row not decoded yet stays the terminal's own background.
      if (below != nullptr) {
        add_colour(out, ";48;2;", below + x * 3);
      } else {
        out += ";49";
      }
      out += 'm';
      out += kUpperHalfBlock;
    }
    // The colours are reset before the line feed so they don't carry into the next line.
    out += "\x1b[m\n";
  }
  return out;
}

uint32_t show_photo_preview(const Settings& settings,
                            std::span<const uint8_t> bytes,
                            uint32_t cluster_size) {
  if (!is_previewed_picture(bytes)) return 0;
  Platform& p = platform();
  const bool drawn = p.screen_is_terminal() && p.colour_wanted();
  const int columns = drawn ? p.screen_columns() : 80;
  // The last column is left free: a line that fills it wraps on some
  // terminals, and the line counts would be wrong.
  const auto width = static_cast<uint32_t>(std::max(1, columns - 1));
  // With 24 screen lines this is 12, and decode_thumbnail is asked for 24 pixel rows, two per
  // line.
  const auto lines = static_cast<uint32_t>(std::max(4, settings.screen_lines / 2));
  Thumbnail picture;
  const bool utf8 = p.utf8_locale();
  // Without half blocks a line is one row of pixels, twice as wide as tall:
  // every other row is drawn.
  if (!decode_thumbnail(bytes, width, lines * 2, picture, cluster_size)) {
    return 0;
  }
  const std::string caption = picture_caption(picture);
  put_text_direct(caption.c_str());
  // A caption wider than the screen wraps: the manual mode's redraw goes
  // back over every line.
  const auto wrap_at = static_cast<size_t>(
      std::max(1, p.screen_is_terminal() ? p.screen_columns() : 80));
  // Rounds up, without the line feed: 100 characters on 80 columns give (100 + 79) / 80 = 2 lines.
  auto used = static_cast<uint32_t>(
      std::max<size_t>(1, (caption.size() - 1 + wrap_at - 1) / wrap_at));
  if (!drawn) return used;
  const std::string blocks = picture_blocks(picture, utf8);
  size_t at = 0;
  while (at < blocks.size()) {
    // Every line of picture_blocks ends in a line feed, so the search succeeds; with npos, end + 1
    // would wrap to 0 and restart the loop.
    const size_t end = blocks.find('\n', at);
    const std::string line = blocks.substr(at, end - at);
    for (size_t i = 0; i < line.size();) {
      // The half block is the only non-ASCII text here, so three bytes are one whole character.
      if (static_cast<uint8_t>(line[i]) >= 0x80) {
        p.put_utf8_direct(&line[i], 3);
        i += 3;
      } else {
        put_char_direct(static_cast<uint8_t>(line[i]));
        ++i;
      }
    }
    put_text_direct("\n");
    ++used;
    at = end + 1;
  }
  return used;
}

}  // namespace zelk
