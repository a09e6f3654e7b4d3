#pragma once
// MP4, MOV and 3GP (ISO base media): the top-level boxes tile the file, the
// sample tables of moov place every sample inside an mdat, and each H.264
// or HEVC sample is a run of length-prefixed NAL units that ends exactly at
// the sample's size.

#include <cstdint>
#include <span>

#include "formats/format_check.h"

namespace zelk {

bool mp4_signature(std::span<const uint8_t> head);
FormatVerdict check_mp4(std::span<const uint8_t> bytes);

extern const FileFormat kMp4Format;

}  // namespace zelk
