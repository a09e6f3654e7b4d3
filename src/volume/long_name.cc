#include "volume/long_name.h"

#include <cstring>

#include "console/utf16_text.h"
#include "os/byte_order.h"

namespace zelk {

namespace {

// Where the 13 characters of a slot lie: 5, 6 and 2 little-endian units.
constexpr uint32_t kSlotCharacterOffsets[kLongNameSlotCharacters] = {
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

uint8_t rotate_right(uint8_t v) {
  return static_cast<uint8_t>((v >> 1) | (v << 7));
}
uint8_t rotate_left(uint8_t v) {
  return static_cast<uint8_t>((v << 1) | (v >> 7));
}

bool is_slot(const uint8_t* e) {
  return (e[kEntryAttribute] & kAttributeLongNameMask) == kAttributeLongName;
}

bool is_short_entry(const uint8_t* e) {
  return !is_slot(e) && (e[kEntryAttribute] & kAttributeVolume) == 0;
}

// A slot as every writer leaves it: type 0 and no cluster.
bool slot_is_well_formed(const uint8_t* e) {
  return is_slot(e) && e[kSlotType] == 0 &&
         load_le16(e + kSlotFirstCluster) == 0;
}

// Characters no long name holds; a run that has one is not a name.
bool is_name_character(char16_t c) {
  return c >= 0x20 && c != 0xFFFF &&
         (c >= 0x80 || std::strchr("\"*/:<>?\\|", static_cast<char>(c)) ==
                           nullptr);
}

bool surrogates_paired(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 ||
          text[i + 1] > 0xDFFF) {
        return false;
      }
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool is_valid_name(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (!is_name_character(c)) return false;
  }
  return surrogates_paired(text);
}

// The short name's byte for a name's UTF-16 unit, its low byte beyond
// Latin-1.
uint8_t short_name_byte(char16_t c) {
  const auto low = static_cast<uint8_t>(c);
  return c > 0xFF ? low : upper_ascii(low);
}

// A stored first byte that a short name may begin with: not free, deleted
// or blank, no lower case (writers keep case in the long name) and none of
// the bytes an 8.3 name may not hold.
bool may_begin_short_name(uint8_t b) {
  if (b == kEscapedDeletedMark) return true;
  if (b <= 0x20 || b == 0x7F || b == kDeletedMark) return false;
  if (b >= 0x80) return true;
  return !(b >= 'a' && b <= 'z') &&
         std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
}

// Every writer builds the alias from the long name: leading dots and
// spaces dropped, ASCII in upper case, bytes an 8.3 name may not hold as
// "_". A character outside ASCII may become anything in the code page.
bool agrees(uint8_t stored, char16_t c) {
  if (c >= 0x80) return true;
  return stored == short_name_byte(c) || stored == '_';
}

bool first_byte_agrees(uint8_t stored, const std::u16string& text) {
  size_t k = 0;
  while (k < text.size() && (text[k] == ' ' || text[k] == '.')) ++k;
  return k < text.size() && agrees(stored, text[k]);
}

// A run that fills its slots to the last character has no terminator to
// say that it ends there; a slot lost from its far end would look the
// same. Such a name must at least carry the alias's extension.
bool extension_agrees(const uint8_t* entry, const std::u16string& text) {
  size_t ext_length = 3;
  while (ext_length > 0 && entry[kEntryExtension + ext_length - 1] == ' ') {
    --ext_length;
  }
  const size_t dot = text.find_last_of(u'.');
  const bool has_extension =
      dot != std::u16string::npos && dot > 0 && dot + 1 < text.size();
  if (!has_extension) return ext_length == 0;
  if (ext_length == 0) return false;
  const std::u16string ext = text.substr(dot + 1);
  for (size_t k = 0; k < ext.size() && k < ext_length; ++k) {
    if (ext[k] >= 0x80) return true;
    if (!agrees(entry[kEntryExtension + k], ext[k])) return false;
  }
  return true;
}

// An alias that its writer numbered instead of making it from the long
// name: "~" and a counter, no extension (one FUSE driver writes "~1",
// "~2"...). Its first byte cannot agree with the long name, so only a
// whole run of slots gives the name to such an entry.
bool is_numbered_alias(uint8_t first, const uint8_t* entry) {
  if (first != '~') return false;
  uint32_t k = 1;
  while (k < 8 && entry[kEntryName + k] >= '0' && entry[kEntryName + k] <= '9') {
    ++k;
  }
  if (k == 1) return false;
  for (; k < 11; ++k) {
    if (entry[kEntryName + k] != ' ') return false;
  }
  return true;
}

std::u16string run_text(const DirectoryList& list, uint32_t entry,
                        uint32_t count) {
  std::u16string text;
  for (uint32_t k = 1; k <= count; ++k) {
    char16_t units[kLongNameSlotCharacters];
    slot_characters(entry_bytes(list, entry - k), units);
    text.append(units, kLongNameSlotCharacters);
  }
  return text;
}

// The name up to its 0000h; false unless only FFFFh follows it.
bool cut_at_terminator(std::u16string& text) {
  const size_t end = text.find(u'\0');
  if (end == std::u16string::npos) return true;
  for (size_t k = end + 1; k < text.size(); ++k) {
    if (text[k] != 0xFFFF) return false;
  }
  text.resize(end);
  return true;
}

// The long name and the ASCII short name of live entry j, folded. A short
// name outside ASCII is in the code page and compares with no UTF-16 text
// here.
void add_folded_names(DirectoryList& list, uint32_t j) {
  const uint8_t* e = entry_bytes(list, j);
  if (e[kEntryName] == 0 || e[kEntryName] == kDeletedMark ||
      !is_short_entry(e)) {
    return;
  }
  if (std::optional<LongName> name = live_long_name(list, j)) {
    list.live_folded_names.insert(folded(name->text));
  }
  std::u16string short_name;
  const std::string entry_name = format_entry_name(list, j);
  for (const char* p = entry_name.c_str(); *p != '\0'; ++p) {
    const auto b = static_cast<uint8_t>(*p);
    if (b >= 0x80) return;
    short_name += static_cast<char16_t>(b);
  }
  list.live_folded_names.insert(folded(short_name));
}

}  // namespace

uint8_t short_name_checksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (uint32_t k = 0; k < 11; ++k) {
    sum = static_cast<uint8_t>(rotate_right(sum) + name11[k]);
  }
  return sum;
}

uint8_t first_byte_for_checksum(const uint8_t* name11, uint8_t checksum) {
  // After byte 0 the running sum is byte 0 itself (the rotate of 0 is 0);
  // each later step adds a known byte to a rotate, both of which undo.
  uint8_t sum = checksum;
  for (uint32_t k = 10; k >= 1; --k) {
    sum = rotate_left(static_cast<uint8_t>(sum - name11[k]));
  }
  return sum;
}

void slot_characters(const uint8_t* slot, char16_t out[13]) {
  for (uint32_t k = 0; k < kLongNameSlotCharacters; ++k) {
    out[k] = static_cast<char16_t>(load_le16(slot + kSlotCharacterOffsets[k]));
  }
}

std::optional<DeletedLongName> deleted_long_name(const DirectoryList& list,
                                                 uint32_t i) {
  if (i >= list.entry_count) return std::nullopt;
  const uint8_t* entry = entry_bytes(list, i);
  if (entry[kEntryName] != kDeletedMark || !is_short_entry(entry)) {
    return std::nullopt;
  }
  // Slots are taken outward from the entry while they are deleted, carry
  // the checksum of the nearest one and the name has not ended.
  uint32_t count = 0;
  bool terminated = false;
  uint8_t checksum = 0;
  for (uint32_t k = 1; k <= kMaxLongNameSlots && k <= i && !terminated; ++k) {
    const uint8_t* slot = entry_bytes(list, i - k);
    if (slot[kSlotSequence] != kDeletedMark || !slot_is_well_formed(slot)) {
      break;
    }
    if (k == 1) checksum = slot_checksum(slot);
    if (slot_checksum(slot) != checksum) break;
    char16_t units[kLongNameSlotCharacters];
    slot_characters(slot, units);
    terminated = std::u16string_view(units, kLongNameSlotCharacters)
                     .find(u'\0') != std::u16string_view::npos;
    count = k;
  }
  if (count == 0) return std::nullopt;

  DeletedLongName name;
  name.text = run_text(list, i, count);
  if (!cut_at_terminator(name.text) || !is_valid_name(name.text)) {
    return std::nullopt;
  }
  uint8_t stored = first_byte_for_checksum(entry + kEntryName, checksum);
  if (!may_begin_short_name(stored)) return std::nullopt;
  if (!first_byte_fits(list, i, stored)) return std::nullopt;
  const uint8_t shown = real_first_byte(stored);
  // A numbered alias says nothing of the name, so its run must show its
  // own far end: the terminator.
  if (is_numbered_alias(stored, entry)) {
    if (!terminated) return std::nullopt;
  } else {
    if (!terminated && !extension_agrees(entry, name.text)) return std::nullopt;
    if (!first_byte_agrees(shown, name.text)) return std::nullopt;
  }
  name.first_byte = shown;
  name.first_slot = i - count;
  name.slot_count = count;
  return name;
}

std::optional<LongName> live_long_name(const DirectoryList& list, uint32_t i) {
  if (i >= list.entry_count) return std::nullopt;
  const uint8_t* entry = entry_bytes(list, i);
  if (entry[kEntryName] == 0 || entry[kEntryName] == kDeletedMark ||
      !is_short_entry(entry)) {
    return std::nullopt;
  }
  const uint8_t checksum = short_name_checksum(entry + kEntryName);
  for (uint32_t k = 1; k <= kMaxLongNameSlots && k <= i; ++k) {
    const uint8_t* slot = entry_bytes(list, i - k);
    const uint8_t sequence = slot[kSlotSequence];
    if (!slot_is_well_formed(slot) || sequence == kDeletedMark ||
        (sequence & 0x1F) != k || slot_checksum(slot) != checksum) {
      return std::nullopt;
    }
    if ((sequence & kLastSlotFlag) != 0) {
      LongName name;
      name.text = run_text(list, i, k);
      if (!cut_at_terminator(name.text) || name.text.empty()) {
        return std::nullopt;
      }
      name.first_slot = i - k;
      name.slot_count = k;
      return name;
    }
  }
  return std::nullopt;
}

void restore_long_name_slots(DirectoryList& list, const LongName& name) {
  const uint32_t entry = name.first_slot + name.slot_count;
  for (uint32_t k = 1; k <= name.slot_count; ++k) {
    entry_bytes(list, entry - k)[kSlotSequence] = static_cast<uint8_t>(
        k == name.slot_count ? k | kLastSlotFlag : k);
  }
}

bool long_name_taken(DirectoryList& list, const std::u16string& name) {
  if (!list.live_folded_names_ready) {
    list.live_folded_names.clear();
    for (uint32_t j = 0; j < list.entry_count; ++j) {
      if (entry_bytes(list, j)[kEntryName] == 0) break;
      add_folded_names(list, j);
    }
    list.live_folded_names_ready = true;
  }
  return list.live_folded_names.contains(folded(name));
}

void remember_live_long_name(DirectoryList& list, uint32_t i) {
  if (list.live_folded_names_ready) add_folded_names(list, i);
}

}  // namespace zelk
