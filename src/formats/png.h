#pragma once
// PNG: every chunk's length and CRC-32, the image data inflated to the size
// the header gives, IEND where the file ends.

#include <cstdint>
#include <span>

#include "formats/format_check.h"

namespace zelk {

extern const FileFormat kPngFormat;

bool png_signature(std::span<const uint8_t> head);
FormatVerdict check_png(std::span<const uint8_t> bytes);

}  // namespace zelk
