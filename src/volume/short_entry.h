#pragma once
// The byte rules of a FAT short directory entry, written once: the 32-byte
// layout, the deleted mark and its escape, the end of the used entries, and
// the upper case that short names are stored in. Everything that reads or
// changes an entry's bytes goes through these.

#include <cstdint>

#include "os/byte_order.h"
#include "volume/fat_entry_ops.h"

namespace zelk {

inline constexpr uint32_t kDirEntryBytes = 32;
inline constexpr uint8_t kDeletedMark = 0xE5;
// The stored form of a name whose first byte really is E5h.
inline constexpr uint8_t kEscapedDeletedMark = 0x05;

// Entry field offsets.
inline constexpr uint32_t kEntryName = 0;
inline constexpr uint32_t kEntryExtension = 8;
inline constexpr uint32_t kEntryAttribute = 11;
inline constexpr uint32_t kEntryFirstClusterHigh = 20;
inline constexpr uint32_t kEntryTime = 22;
inline constexpr uint32_t kEntryDate = 24;
inline constexpr uint32_t kEntryFirstCluster = 26;
inline constexpr uint32_t kEntrySize = 28;

inline constexpr uint8_t kAttributeVolume = 0x08;
inline constexpr uint8_t kAttributeDirectory = 0x10;
// A long-name slot has the four low attribute bits set.
inline constexpr uint8_t kAttributeLongName = 0x0F;
inline constexpr uint8_t kAttributeLongNameMask = 0x3F;

// The byte stored for a name that begins with `first`.
inline constexpr uint8_t stored_first_byte(uint8_t first) {
  return first == kDeletedMark ? kEscapedDeletedMark : first;
}
// The name's real first byte from the stored one.
inline constexpr uint8_t real_first_byte(uint8_t stored) {
  return stored == kEscapedDeletedMark ? kDeletedMark : stored;
}
inline constexpr bool is_deleted_slot(const uint8_t* entry) {
  return entry[kEntryName] == kDeletedMark;
}
// A never-used slot: no used entry follows it.
inline constexpr bool is_end_slot(const uint8_t* entry) {
  return entry[kEntryName] == 0;
}
// The first cluster an entry names, and its change: the high word counts
// only on a FAT whose entries have one.
inline Cluster short_entry_cluster(const uint8_t* entry, FatType type) {
  const Cluster low = load_le16(entry + kEntryFirstCluster);
  if (!fat_entry_ops(type).cluster_high_word) return low;
  return (Cluster{load_le16(entry + kEntryFirstClusterHigh)} << 16) | low;
}
inline void set_short_entry_cluster(uint8_t* entry, FatType type, Cluster n) {
  store_le16(entry + kEntryFirstCluster, static_cast<uint16_t>(n));
  if (fat_entry_ops(type).cluster_high_word) {
    store_le16(entry + kEntryFirstClusterHigh, static_cast<uint16_t>(n >> 16));
  }
}

// Short names hold no lower-case ASCII letter.
inline constexpr uint8_t upper_ascii(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace zelk
