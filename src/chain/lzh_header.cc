// LZH member headers. Levels 0 and 1 give their length in one byte and
// guard themselves with a byte sum; level 2 gives it in 16 bits and keeps a
// CRC of the whole header in its extended header 00h.

#include "chain/lzh_header.h"

#include <algorithm>
#include <cstring>

#include "os/byte_order.h"

namespace zelk {

namespace {

constexpr uint32_t kNameLength = 21;  // levels 0 and 1
constexpr uint32_t kName = 22;
constexpr uint32_t kLevel2DataCrc = 21;
constexpr uint32_t kLevel2FirstExtension = 24;
constexpr uint32_t kLevel2Fixed = 26;  // the header up to its first extension
constexpr uint8_t kExtensionHeaderCrc = 0x00;
constexpr uint8_t kExtensionName = 0x01;

void take_name(LzhHeader& header, const uint8_t* name, uint32_t n) {
  header.name_bytes = std::min(n, kLzhNameBytes);
  std::memcpy(header.name, name, header.name_bytes);
  header.name[header.name_bytes] = '\0';
}

LzhParse parse_level_0_or_1(const uint8_t* b, LzhHeader& header) {
  const uint8_t level = b[kLzhLevel];
  const uint32_t name_bytes = b[kNameLength];
  // The data CRC follows the name; level 1 adds the OS byte and the size
  // of the first extended header.
  const uint32_t fixed = kName + name_bytes + (level == 0 ? 2 : 5);
  if (header.header_bytes < fixed || !header_checksum_ok(b)) {
    return LzhParse::kInvalid;
  }
  header.data_crc = load_le16(b + kName + name_bytes);
  if (level == 1) {
    header.first_extension = load_le16(b + header.header_bytes - 2);
  }
  take_name(header, b + kName, name_bytes);
  return LzhParse::kValid;
}

LzhParse parse_level_2(const uint8_t* b, LzhHeader& header) {
  const uint32_t end = header.header_bytes;
  if (end < kLevel2Fixed) return LzhParse::kInvalid;
  header.data_crc = load_le16(b + kLevel2DataCrc);
  uint32_t at = kLevel2Fixed;
  uint32_t next = load_le16(b + kLevel2FirstExtension);
  uint32_t crc_at = 0;
  while (next != 0) {
    // Each extended header: its type, its data, the size of the next one.
    if (next < 3 || at + next > end) return LzhParse::kInvalid;
    const uint8_t type = b[at];
    if (type == kExtensionHeaderCrc) {
      if (next < 5 || crc_at != 0) return LzhParse::kInvalid;
      crc_at = at + 1;
    } else if (type == kExtensionName) {
      take_name(header, b + at + 1, next - 3);
    }
    at += next;
    next = load_le16(b + at - 2);
  }
  // Some archivers pad a header whose length would end in a zero byte, so
  // that it cannot read as the archive's end mark.
  if (crc_at == 0 || end - at > 1) return LzhParse::kInvalid;
  const uint16_t stored = load_le16(b + crc_at);
  uint16_t crc = lzh_crc16(b, crc_at);
  const uint8_t zeros[2] = {0, 0};
  crc = lzh_crc16(zeros, 2, crc);
  crc = lzh_crc16(b + crc_at + 2, end - crc_at - 2, crc);
  return crc == stored ? LzhParse::kValid : LzhParse::kInvalid;
}

}  // namespace

bool header_checksum_ok(const uint8_t* header) {
  const uint32_t end = header[kLzhHeaderSize] + 2u;
  uint32_t sum = 0;
  for (uint32_t i = kLzhMethod; i < end; ++i) sum += header[i];
  return static_cast<uint8_t>(sum) == header[kLzhHeaderChecksum];
}

uint32_t lzh_header_length(const uint8_t* bytes, size_t available) {
  if (available < kLzhHeaderPrefix) return 0;
  return bytes[kLzhLevel] == 2 ? load_le16(bytes)
                               : bytes[kLzhHeaderSize] + 2u;
}

LzhParse parse_lzh_header(const uint8_t* bytes, size_t available,
                          LzhHeader& header) {
  header = LzhHeader{};
  const uint32_t length = lzh_header_length(bytes, available);
  if (length == 0) return LzhParse::kNeedMore;
  const uint8_t level = bytes[kLzhLevel];
  if (level > 2 || length < kLzhShortestHeader) return LzhParse::kInvalid;
  if (length > available) return LzhParse::kNeedMore;
  if (bytes[kLzhMethod] != '-' || bytes[kLzhMethod + 4] != '-') {
    return LzhParse::kInvalid;
  }
  header.level = level;
  header.header_bytes = length;
  header.packed_bytes = load_le32(bytes + kLzhCompressedSize);
  header.original_bytes = load_le32(bytes + kLzhOriginalSize);
  std::memcpy(header.method, bytes + kLzhMethod, 5);
  const LzhParse parsed = level == 2 ? parse_level_2(bytes, header)
                                     : parse_level_0_or_1(bytes, header);
  if (parsed != LzhParse::kValid) header = LzhHeader{};
  return parsed;
}

bool lzh_method_mark_matches(const uint8_t* method, size_t n) {
  static constexpr char kFirst[] = "-l";
  for (size_t i = 0; i < n && i < 2; ++i) {
    if (method[i] != static_cast<uint8_t>(kFirst[i])) return false;
  }
  return n < 3 || method[2] == 'h' || method[2] == 'z';
}

// Eight bytes a step (slicing by 8): stored members are checked at the
// speed they are read.
uint16_t lzh_crc16(const uint8_t* bytes, size_t n, uint16_t crc) {
  struct Tables {
    uint16_t t[8][256];
  };
  static constexpr Tables kTables = [] {
    Tables tables{};
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t c = v;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      tables.t[0][v] = static_cast<uint16_t>(c);
    }
    for (int k = 1; k < 8; ++k) {
      for (uint32_t v = 0; v < 256; ++v) {
        const uint16_t prev = tables.t[k - 1][v];
        tables.t[k][v] =
            static_cast<uint16_t>((prev >> 8) ^ tables.t[0][prev & 0xFF]);
      }
    }
    return tables;
  }();
  const auto& t = kTables.t;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8_t* p = bytes + i;
    const uint16_t low = static_cast<uint16_t>(crc ^ (p[0] | (p[1] << 8)));
    crc = static_cast<uint16_t>(t[7][low & 0xFF] ^ t[6][low >> 8] ^ t[5][p[2]] ^
                                t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; i < n; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

}  // namespace zelk
