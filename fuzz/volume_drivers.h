#pragma once
// The fuzz targets of the volume layer's formats, beside drivers.h: each
// returns the broken invariant as text, or an empty string.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk::fuzz {

// The input as a disk: probed (protective MBR, both GPT headers, the
// partitions' boot sectors); every volume of a GPT lies within the disk.
std::string drive_gpt(const uint8_t* data, size_t size);
// The input as the first bytes of an exFAT volume of 32 MB (zeros after
// it): the boot region, bitmap, up-case table and root listed, and the
// input as raw directory entries; names within 255 characters, sets within
// 256 entries, chains within the volume.
std::string drive_exfat(const uint8_t* data, size_t size);

}  // namespace zelk::fuzz
