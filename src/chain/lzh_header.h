#pragma once
// One LZH member header of level 0, 1 or 2, read from bytes: how long the
// header and its member are, the method, the name and the data's CRC-16.
// Pure functions: they read only the bytes they are given.

#include <cstddef>
#include <cstdint>

namespace zelk {

// Header fields shared by every level.
inline constexpr uint32_t kLzhHeaderSize = 0;      // level 0, 1: one byte
inline constexpr uint32_t kLzhHeaderChecksum = 1;  // level 0, 1
inline constexpr uint32_t kLzhMethod = 2;          // "-lh5-"
inline constexpr uint32_t kLzhCompressedSize = 7;
inline constexpr uint32_t kLzhOriginalSize = 11;
inline constexpr uint32_t kLzhLevel = 20;
// The bytes that must be there before a header's length is known.
inline constexpr uint32_t kLzhHeaderPrefix = kLzhLevel + 1;
// The shortest header of any level (level 0 with an empty name).
inline constexpr uint32_t kLzhShortestHeader = 24;
// A level-2 header's size field is 16 bits.
inline constexpr uint32_t kLzhLongestHeader = 0xFFFF;

inline constexpr uint32_t kLzhNameBytes = 255;

struct LzhHeader {
  uint8_t level = 0;
  // From the member's first byte to its data (levels 0 and 2) or to its
  // first extended header (level 1).
  uint32_t header_bytes = 0;
  // The compressed-size field; at level 1 it counts the extended headers.
  uint32_t packed_bytes = 0;
  uint32_t original_bytes = 0;
  uint16_t data_crc = 0;
  // Level 1: the size of the first extended header after the header.
  uint16_t first_extension = 0;
  char method[6] = {};
  uint32_t name_bytes = 0;
  char name[kLzhNameBytes + 1] = {};

  // Up to the next member's first byte.
  int64_t member_bytes() const {
    return static_cast<int64_t>(header_bytes) + packed_bytes;
  }
};

enum class LzhParse { kNeedMore, kInvalid, kValid };

// The header's whole length, or 0 while the first `available` bytes cannot
// tell it (its level byte not yet among them).
uint32_t lzh_header_length(const uint8_t* bytes, size_t available);

// Valid when the header's own check holds (the checksum of levels 0 and 1,
// the CRC in the level-2 extended header 00h) and its fields fit in it.
LzhParse parse_lzh_header(const uint8_t* bytes, size_t available,
                          LzhHeader& header);

// The level 0 and 1 checksum: the sum of the header-size bytes from offset
// 2, modulo 256, equals the byte at offset 1. Reads size byte + 2 bytes.
bool header_checksum_ok(const uint8_t* header);

// "-lh" or "-lz", the start of every method of an LZH archive, compared
// over its first n bytes (n from 0 to 3).
bool lzh_method_mark_matches(const uint8_t* method, size_t n);

// The archive's CRC-16 (polynomial A001h, reflected).
uint16_t lzh_crc16(const uint8_t* bytes, size_t n, uint16_t crc = 0);

}  // namespace zelk
