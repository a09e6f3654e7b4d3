/*
 * Decodes a File entry and its secondaries, live or deleted, into an EntrySet. parse_entry_set
 * first settles how many entries belong together, then takes the stream fields and the name, and
 * last checks structure, checksum, name hash and lengths. Only the first fault found is kept, and
 * the fields decoded so far stay beside it. The return value is the number of entries consumed, at
 * least 1, so a caller walking a directory moves forward even over a broken set.
 */
#include "exfat/entry_set.h"

#include <algorithm>

#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

Timestamp timestamp(const uint8_t* file, size_t raw, size_t ten_ms,
                    size_t offset) {
  Timestamp t;
  t.raw = load_le32(file + raw);
  // An offset of 0 means the time has no 10 ms field, as with the accessed time; byte 0 is the
  // entry type, so no real field sits there.
  t.ten_ms = ten_ms != 0 ? file[ten_ms] : 0;
  t.utc_offset = file[offset];
  return t;
}

}  // namespace

uint16_t entry_set_checksum(const uint8_t* entries, size_t count,
                            bool as_in_use) {
  uint16_t sum = 0;
  for (size_t i = 0; i < count * kEntryBytes; ++i) {
    // These two bytes hold the checksum itself.
    if (i == 2 || i == 3) continue;
    uint8_t byte = entries[i];
    // A deleted entry has lost its in-use bit, so the bit is set again to get the byte the stored
    // sum covers: 05h counts as 85h.
    if (as_in_use && i % kEntryBytes == 0) byte |= kInUse;
    sum = static_cast<uint16_t>(((sum & 1U) != 0 ? 0x8000U : 0U) + (sum >> 1) +
                                byte);
  }
  return sum;
}

uint16_t name_hash(const std::u16string& name, const UpcaseTable& upcase) {
  uint16_t hash = 0;
  for (char16_t c : name) {
    const char16_t u = upcase.upcase(c);
    // Low byte first, the order the characters have on disk.
    for (uint8_t byte : {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)}) {
      hash = static_cast<uint16_t>(((hash & 1U) != 0 ? 0x8000U : 0U) +
                                   (hash >> 1) + byte);
    }
  }
  return hash;
}

size_t parse_entry_set(const uint8_t* entries, size_t count, uint64_t where,
                       const UpcaseTable* upcase, EntrySet& set) {
  set = EntrySet{};
  set.where = where;
  set.entry_count = 1;
  const uint8_t* file = entries;
  set.deleted = (file[0] & kInUse) == 0;
  set.secondary_count = file[1];
  set.checksum = load_le16(file + 2);
  set.attributes = load_le16(file + 4);
  set.created = timestamp(file, 8, 20, 22);
  set.modified = timestamp(file, 12, 21, 23);
  set.accessed = timestamp(file, 16, 0, 24);
  // A set needs at least a stream entry and one name entry. Returning 1 lets the caller resume at
  // the very next entry.
  if (set.secondary_count < 2) {
    set.fault = fault(Error::BadSecondaryCount, where);
    return 1;
  }
  const uint8_t state = set.deleted ? 0 : kInUse;
  const size_t total = size_t{1} + set.secondary_count;
  // The secondaries that belong: the same in-use state, a secondary type.
  size_t taken = 1;
  while (taken < total && taken < count) {
    const uint8_t type = entries[taken * kEntryBytes];
    // A change of in-use state or a primary entry (bit 40h clear) means another set has begun or
    // overwritten this one.
    if ((type & kInUse) != state || (type & 0x40) == 0) break;
    ++taken;
  }
  set.entry_count = taken;
  // Setting the in-use bit lets one constant match live and deleted stream entries.
  if (taken < 2 || (entries[kEntryBytes] | kInUse) != kStreamEntry) {
    set.fault = fault(Error::SetCut, where + kEntryBytes);
    return taken;
  }
  const uint8_t* stream = entries + kEntryBytes;
  set.stream_flags = stream[1];
  set.name_length = stream[3];
  set.name_hash = load_le16(stream + 4);
  set.valid_data_length = load_le64(stream + 8);
  set.first_cluster = load_le32(stream + 20);
  set.data_length = load_le64(stream + 24);

  // The File Name entries follow the stream, one after another.
  size_t names = 0;
  while (2 + names < taken &&
         (entries[(2 + names) * kEntryBytes] | kInUse) == kNameEntry) {
    ++names;
  }
  // Rounded up: 255 characters at 15 per entry make 17 entries.
  const size_t most_names =
      (kMostNameCharacters + kNameCharactersPerEntry - 1) / kNameCharactersPerEntry;
  for (size_t i = 0; i < std::min(names, most_names); ++i) {
    const uint8_t* e = entries + (2 + i) * kEntryBytes;
    for (size_t k = 0; k < kNameCharactersPerEntry; ++k) {
      // Drops the padding of the last entry: a 20-character name takes 15 from the first and 5
      // from the second.
      if (set.name.size() == set.name_length) break;
      set.name.push_back(static_cast<char16_t>(load_le16(e + 2 + 2 * k)));
    }
  }
  if (taken < total) {
    set.fault = fault(Error::SetCut, where + taken * kEntryBytes);
  } else if (names > most_names) {
    set.fault = fault(Error::NameTooLong, where + (2 + most_names) * kEntryBytes);
  } else if (set.name_length == 0 ||
             set.name_length > names * kNameCharactersPerEntry) {
    set.fault = fault(Error::BadNameLength, where + kEntryBytes);
  }
  // The sum covers the whole set, so it is computed only when no secondary is missing.
  if (taken == total) {
    set.computed_checksum = entry_set_checksum(entries, total, true);
    set.checksum_ok = set.computed_checksum == set.checksum;
    if (!set.checksum_ok && set.fault.ok()) {
      set.fault = fault(Error::BadSetChecksum, where);
    }
  }
  // A name shorter than its stated length could not give the stored hash, so it is not tested.
  if (upcase != nullptr && set.name.size() == set.name_length) {
    set.name_hash_ok = name_hash(set.name, *upcase) == set.name_hash;
    if (!set.name_hash_ok && set.fault.ok()) {
      set.fault = fault(Error::BadNameHash, where + kEntryBytes);
    }
  }
  if (set.valid_data_length > set.data_length && set.fault.ok()) {
    set.fault = fault(Error::BadLengths, where + kEntryBytes);
  }
  return taken;
}

}  // namespace zelk::exfat
