#pragma once
// Directory entry sets of files and folders: a File entry (85h), its Stream
// Extension (C0h) and File Name entries (C1h), and the same with the in-use
// bit cleared once deleted (05h, 40h, 41h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "exfat/fault.h"
#include "exfat/upcase_table.h"

namespace zelk::exfat {

inline constexpr size_t kEntryBytes = 32;
inline constexpr uint8_t kFileEntry = 0x85;
inline constexpr uint8_t kStreamEntry = 0xC0;
inline constexpr uint8_t kNameEntry = 0xC1;
inline constexpr uint8_t kInUse = 0x80;
inline constexpr size_t kMostNameCharacters = 255;
inline constexpr size_t kNameCharactersPerEntry = 15;

// A DOS date and time with 10 ms steps and a UTC offset.
struct Timestamp {
  uint32_t raw = 0;
  uint8_t ten_ms = 0;      // 0..199, added to the two-second steps
  uint8_t utc_offset = 0;  // bit 7: valid; bits 0..6: signed 15-minute steps
  int year() const { return 1980 + static_cast<int>(raw >> 25); }
  int month() const { return (raw >> 21) & 0x0F; }
  int day() const { return (raw >> 16) & 0x1F; }
  int hour() const { return (raw >> 11) & 0x1F; }
  int minute() const { return (raw >> 5) & 0x3F; }
  // Milliseconds within the minute.
  int milliseconds() const {
    return static_cast<int>(raw & 0x1F) * 2000 + ten_ms * 10;
  }
  bool has_utc_offset() const { return (utc_offset & 0x80) != 0; }
  int utc_offset_minutes() const {
    const int steps = (utc_offset & 0x40) != 0 ? (utc_offset & 0x7F) - 128
                                                : (utc_offset & 0x7F);
    return steps * 15;
  }
};

struct EntrySet {
  uint64_t where = 0;        // byte offset of the File entry in the volume
  size_t entry_count = 0;    // entries read, File entry included
  bool deleted = false;
  uint8_t secondary_count = 0;
  uint16_t attributes = 0;   // 10h: directory
  Timestamp created, modified, accessed;  // accessed has no 10 ms field
  uint8_t stream_flags = 0;  // bit 0 AllocationPossible, bit 1 NoFatChain
  uint8_t name_length = 0;
  uint16_t name_hash = 0;
  std::u16string name;       // UTF-16 as stored, name_length characters
  uint64_t valid_data_length = 0;
  uint64_t data_length = 0;
  uint32_t first_cluster = 0;
  uint16_t checksum = 0;           // as stored
  uint16_t computed_checksum = 0;  // over the set as it was when live
  bool checksum_ok = false;
  bool name_hash_ok = false;  // only checked with an up-case table
  // The first thing wrong with the set; the fields read up to it are kept.
  Fault fault;

  bool is_directory() const { return (attributes & 0x10) != 0; }
  bool no_fat_chain() const { return (stream_flags & 2) != 0; }
};

// The checksum of a set's entries, its own checksum field left out. With
// as_in_use the in-use bit is counted as set in every type byte: deleting
// drivers clear the bits but leave the checksum of the live set (exfat-fuse
// 1.3 does so, and changes nothing else of the set).
uint16_t entry_set_checksum(const uint8_t* entries, size_t count,
                            bool as_in_use);

// The name hash over the up-cased name.
uint16_t name_hash(const std::u16string& name, const UpcaseTable& upcase);

// Reads the set whose File entry (85h or 05h) is the first of `count`
// entries; the fault says why it is incomplete. Returns the number of
// entries it takes (at least 1): for a set cut by a foreign entry, the
// entries before that one, so that the foreign entry is read next.
size_t parse_entry_set(const uint8_t* entries, size_t count, uint64_t where,
                       const UpcaseTable* upcase, EntrySet& set);

}  // namespace zelk::exfat
