#pragma once
// A small picture of a JPEG or PNG file's first bytes, as far as they
// decode: for a preview that shows where a chain of clusters stops being
// the picture. JPEG through libjpeg-turbo at a reduced scale, PNG through
// zlib row by row; each then shrunk by averaging to the size asked for.

#include <cstdint>
#include <span>
#include <vector>

namespace zelk {

struct Thumbnail {
  uint32_t width = 0;   // of the thumbnail, in pixels
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height pixels, 3 bytes each, by rows
  // The thumbnail's rows the bytes decode to the end of; the rows below
  // are unknown (black).
  uint32_t decoded_rows = 0;
  uint32_t image_width = 0;  // the picture's own size
  uint32_t image_height = 0;
  uint32_t image_rows = 0;  // the picture's rows decoded
  // A progressive JPEG: every row, only as sharp as the scans so far.
  bool progressive = false;
  // The picture stops making sense below these rows (a damaged or foreign
  // cluster, most likely): where the decoder complained of the data, or, for
  // a JPEG cut in clusters, at the first cluster boundary whose seam breaks
  // the picture. image_height when nothing broke.
  uint32_t sound_rows = 0;
};

// The thumbnail at most max_width by max_height pixels, with the picture's
// shape; false when the bytes begin no JPEG or PNG, or hold no whole header
// of one, or a picture this code does not draw (interlaced PNG, CMYK JPEG).
// cluster_size: the bytes are whole clusters of this size from the file's
// start (0: not known), whose seams are judged.
bool decode_thumbnail(std::span<const uint8_t> bytes, uint32_t max_width,
                      uint32_t max_height, Thumbnail& out,
                      uint32_t cluster_size = 0);

}  // namespace zelk
