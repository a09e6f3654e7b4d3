#include "volume/fat_entry_ops.h"

#include "os/byte_order.h"

namespace zelk {

namespace {

// Two entries share three bytes; an odd entry takes the high 12 bits of
// the two bytes it is read from.
uint64_t offset12(Cluster n) { return uint64_t{n / 2} * 3 + (n & 1); }
Cluster load12(const uint8_t* at, Cluster n) {
  const uint16_t word = load_le16(at);
  return (n & 1) != 0 ? word >> 4 : word & 0x0FFFu;
}
void store12(uint8_t* at, Cluster n, Cluster value) {
  const uint16_t word = load_le16(at);
  const uint16_t v = static_cast<uint16_t>(value & 0x0FFF);
  store_le16(at, (n & 1) != 0
                     ? static_cast<uint16_t>((word & 0x000F) | (v << 4))
                     : static_cast<uint16_t>((word & 0xF000) | v));
}

uint64_t offset16(Cluster n) { return uint64_t{n} * 2; }
Cluster load16(const uint8_t* at, Cluster) { return load_le16(at); }
void store16(uint8_t* at, Cluster, Cluster value) {
  store_le16(at, static_cast<uint16_t>(value));
}

// The top four bits are reserved: they keep what the disk holds.
constexpr Cluster kMask32 = 0x0FFFFFFF;
uint64_t offset32(Cluster n) { return uint64_t{n} * 4; }
Cluster load32(const uint8_t* at, Cluster) { return load_le32(at) & kMask32; }
void store32(uint8_t* at, Cluster, Cluster value) {
  store_le32(at, (load_le32(at) & ~kMask32) | (value & kMask32));
}

constexpr FatEntryOps kFat12{FatType::Fat12, 12, 2, 0x0FFF, 0x0FF7, false,
                             offset12, load12, store12};
constexpr FatEntryOps kFat16{FatType::Fat16, 16, 2, 0xFFFF, 0xFFF7, false,
                             offset16, load16, store16};
constexpr FatEntryOps kFat32{FatType::Fat32, 32, 4, kMask32, kBadCluster,
                             true, offset32, load32, store32};

}  // namespace

const FatEntryOps& fat_entry_ops(FatType type) {
  switch (type) {
    case FatType::Fat12:
      return kFat12;
    case FatType::Fat16:
      return kFat16;
    case FatType::Fat32:
      break;
  }
  return kFat32;
}

}  // namespace zelk
