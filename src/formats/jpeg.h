#pragma once
// JPEG (JFIF, Exif, baseline and progressive): decoded by libjpeg-turbo from
// the bytes in memory, the markers of its entropy-coded data checked, and
// the trailer after EOI proven padding or the further images an MPF index
// names.

#include <cstdint>
#include <span>
#include <vector>

#include "formats/format_check.h"

namespace zelk {

extern const FileFormat kJpegFormat;

bool jpeg_signature(std::span<const uint8_t> head);
FormatVerdict check_jpeg(std::span<const uint8_t> bytes);

// How badly the image content breaks at each cluster boundary: element i
// is for the boundary at byte i * cluster_size (element 0 is always 0). The
// score is the mean absolute difference between the pixel rows on both
// sides of the block row that boundary's bytes decode into, over the
// image's median such difference: about 1 where the picture continues,
// several times that where another file's data begins. 0 where it cannot
// be told (progressive images, bytes past the last decoded row).
std::vector<double> jpeg_seam_scores(std::span<const uint8_t> bytes,
                                     uint32_t cluster_size);

// Where the restart markers (RST0..7) of the entropy-coded data stand, in
// order, as far as they cycle in sequence (from RST0 in each scan) in an
// image that declares an interval (DRI); empty for an image without
// restarts. The decoder holds
// each interval to its fixed count of blocks, so a join of another file's
// data that both the marker before it and the one after it bound would
// have to land on that count and on the next marker's number.
std::vector<uint64_t> jpeg_restart_offsets(std::span<const uint8_t> bytes);

}  // namespace zelk
