#pragma once
// VFAT long names beside the short entries of a DirectoryList: the 32-byte
// long-name slot read as bytes, the checksum that ties slots to their short
// entry and its inverse (which gives a deleted entry its first byte back),
// the deleted run of slots before a deleted entry, live long names, and the
// rebuilt sequence numbers of a restored run.

#include <cstdint>
#include <optional>
#include <string>

#include "volume/directory.h"

namespace zelk {

inline constexpr uint32_t kLongNameSlotCharacters = 13;
// 255 characters need 20 slots.
inline constexpr uint32_t kMaxLongNameSlots = 20;
inline constexpr uint8_t kLastSlotFlag = 0x40;

// Slot field offsets.
inline constexpr uint32_t kSlotSequence = 0;
inline constexpr uint32_t kSlotType = 12;
inline constexpr uint32_t kSlotChecksum = 13;
inline constexpr uint32_t kSlotFirstCluster = 26;

// The checksum every slot of a long name carries: a rotate right and add
// over the 11 bytes of the short name as stored (05h for a leading E5h).
uint8_t short_name_checksum(const uint8_t* name11);
// Undoes the steps of the checksum: the byte 0 that, with bytes 1..10 of
// name11, gives the checksum. Exactly one byte does.
uint8_t first_byte_for_checksum(const uint8_t* name11, uint8_t checksum);

// The 13 UTF-16 code units of a slot, in name order.
void slot_characters(const uint8_t* slot, char16_t out[13]);
inline uint8_t slot_checksum(const uint8_t* slot) {
  return slot[kSlotChecksum];
}

struct LongName {
  std::u16string text;
  uint32_t first_slot = 0;  // the slot farthest from the entry
  uint32_t slot_count = 0;
};

struct DeletedLongName : LongName {
  // The first character the checksum gives the short entry, as the listing
  // shows it (E5h when it is stored as 05h).
  uint8_t first_byte = 0;
};

// The long name of deleted short entry i: the deleted slots directly before
// it (across a cluster boundary too) that carry one checksum and hold a
// whole name, and whose checksum gives a first byte that may begin a short
// name and agrees with the name's first character. A numbered alias ("~1")
// agrees with no name: its run is taken when it ends in the name's
// terminator. Nothing when no such run is there.
std::optional<DeletedLongName> deleted_long_name(const DirectoryList& list,
                                                 uint32_t i);
// The long name of live short entry i, when its slots are in order and
// carry its checksum.
std::optional<LongName> live_long_name(const DirectoryList& list, uint32_t i);
// Gives the run its sequence numbers back: 1 next to the short entry, the
// farthest one with 40h set. Checksums stay as they are.
void restore_long_name_slots(DirectoryList& list, const LongName& name);
// A live file or directory of the list has this long name, or a short name
// equal to it, without case. Asked before a recovered entry goes live; the
// names are gathered once per directory and remember_live_long_name adds
// each entry recovered since.
bool long_name_taken(DirectoryList& list, const std::u16string& name);
void remember_live_long_name(DirectoryList& list, uint32_t i);

}  // namespace zelk
