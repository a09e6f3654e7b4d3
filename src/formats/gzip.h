#pragma once
// GZIP: each member's header, its deflate stream inflated, CRC-32 and ISIZE
// at its end; members may follow one another up to the size.

#include <cstdint>
#include <span>

#include "formats/format_check.h"

namespace zelk {

extern const FileFormat kGzipFormat;

bool gzip_signature(std::span<const uint8_t> head);
FormatVerdict check_gzip(std::span<const uint8_t> bytes);

}  // namespace zelk
