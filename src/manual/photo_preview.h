#pragma once
// The picture of a JPEG or PNG file as far as its bytes so far decode,
// below the cluster view of the first look and of the manual mode: a line
// that says how much of it decodes, then, on a terminal with colour, the
// picture itself in upper half blocks, a top pixel in the foreground and
// the one below it in the background, 24-bit colour.

#include <cstdint>
#include <span>
#include <string>

#include "console/settings.h"
#include "formats/thumbnail.h"

namespace zelk {

// Whether the bytes begin a picture the preview draws.
bool is_previewed_picture(std::span<const uint8_t> head);

// "the picture, 16 x 16 pixels: every row decodes\n" and its kin, with
// "; the picture breaks at row N" where the data stopped making sense.
std::string picture_caption(const Thumbnail& picture);
// The decoded rows as lines of escape sequences and characters, each line
// ending in "\x1b[m\n": half blocks (U+2580) for utf8, else one space per
// pixel of every other row, on its colour.
std::string picture_blocks(const Thumbnail& picture, bool utf8);

// Shows the preview of a picture's bytes on the screen, as wide as the
// terminal and at most half the screen's lines tall; returns the screen
// lines used, 0 when the bytes are no picture it draws. cluster_size: the
// bytes are the file's clusters from its first, whose seams are judged.
uint32_t show_photo_preview(const Settings& settings,
                            std::span<const uint8_t> bytes,
                            uint32_t cluster_size);

}  // namespace zelk
