/*
 * Reads a GUID partition table through a VolumeStore and accepts a copy only after its checksums
 * and ranges hold. read_gpt tries the store's own sector size and, for an image, 4096 bytes; each
 * attempt goes to read_gpt_in, which reads the copy at LBA 1 and turns to the last LBA only if
 * that one fails. read_copy does the checking and hands back the fault as text, empty for success,
 * so the texts of both copies can be joined into one reason.
 */
#include "volume/gpt.h"

#include <cstring>

#include "volume/undo_file.h"
#include "os/byte_order.h"

namespace zelk {
namespace {

// Header fields.
constexpr size_t kHeaderSize = 12;
constexpr size_t kHeaderCrc = 16;
constexpr size_t kMyLba = 24;
constexpr size_t kFirstUsable = 40;
constexpr size_t kLastUsable = 48;
constexpr size_t kEntriesLba = 72;
constexpr size_t kEntryCount = 80;
constexpr size_t kEntrySize = 84;
constexpr size_t kEntriesCrc = 88;
// The last field read here, the entries' CRC at 88, ends at byte 92, so a header of this size
// holds them all.
constexpr uint32_t kSmallestHeader = 92;
// Far above the 128 entries every tool writes, and a bound on the
// allocation a hostile header can ask for (4 MB).
constexpr uint64_t kMostEntryBytes = 4U << 20;

const Guid& basic_data() {
  static const Guid g = [] { Guid x{}; parse_guid("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", x); return x; }();
  return g;
}
const Guid& efi_system() {
  static const Guid g = [] { Guid x{}; parse_guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", x); return x; }();
  return g;
}
const Guid& microsoft_reserved() {
  static const Guid g = [] { Guid x{}; parse_guid("E3C9E316-0B5C-4DB8-817D-F92DF00215AE", x); return x; }();
  return g;
}

// One header and its entries at `lba`; an empty string when both are
// intact, else what is wrong.
std::string read_copy(VolumeStore& store, uint64_t lba, uint64_t last_lba,
                      uint32_t sector_size, GptTable& table) {
  std::vector<uint8_t> header(sector_size);
  if (store.read_at(lba * sector_size, header.data(), header.size()) != 0) {
    return "cannot be read";
  }
  if (std::memcmp(header.data(), "EFI PART", 8) != 0) return "no EFI PART signature";
  const uint32_t size = load_le32(&header[kHeaderSize]);
  if (size < kSmallestHeader || size > sector_size) return "header size out of range";
  const uint32_t stored_crc = load_le32(&header[kHeaderCrc]);
  // The header's CRC is computed with its own field as zero, so the stored value is taken out
  // first. The size check above keeps crc32 inside the one-sector buffer.
  store_le32(&header[kHeaderCrc], 0);
  if (crc32(header.data(), size) != stored_crc) return "header CRC-32 mismatch";
  // A header copied to another sector still has a valid CRC; only its own LBA gives it away.
  if (load_le64(&header[kMyLba]) != lba) return "header not where it says";
  const uint64_t first_usable = load_le64(&header[kFirstUsable]);
  const uint64_t last_usable = load_le64(&header[kLastUsable]);
  const uint64_t entries_lba = load_le64(&header[kEntriesLba]);
  const uint32_t count = load_le32(&header[kEntryCount]);
  const uint32_t entry_size = load_le32(&header[kEntrySize]);
  if (first_usable > last_usable || last_usable > last_lba) {
    return "usable range out of the disk";
  }
  // At least 128 bytes keeps the type and both LBAs, read up to offset 48, inside each entry.
  if (entry_size < 128 || entry_size % 8 != 0) return "entry size out of range";
  // Multiplied in 64 bits, since two 32-bit header fields could overflow 32. 128 entries of 128
  // bytes make 16384 bytes: 32 sectors of 512, or 4 of 4096.
  const uint64_t entry_bytes = uint64_t{count} * entry_size;
  if (entry_bytes == 0 || entry_bytes > kMostEntryBytes) return "entry count out of range";
  const uint64_t entry_sectors = (entry_bytes + sector_size - 1) / sector_size;
  // LBA 0 and 1 hold the MBR and the primary header. Testing entries_lba against last_lba first
  // keeps the subtraction from wrapping.
  if (entries_lba < 2 || entries_lba > last_lba ||
      entry_sectors > last_lba - entries_lba + 1) {
    return "entries out of the disk";
  }
  std::vector<uint8_t> entries(static_cast<size_t>(entry_bytes));
  if (store.read_at(entries_lba * sector_size, entries.data(), entries.size()) != 0) {
    return "entries cannot be read";
  }
  if (crc32(entries.data(), entries.size()) != load_le32(&header[kEntriesCrc])) {
    return "entries CRC-32 mismatch";
  }
  // The table is filled only after the last check, so a rejected copy leaves nothing in it.
  table.partitions.clear();
  table.first_usable = first_usable;
  table.last_usable = last_usable;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &entries[size_t{i} * entry_size];
    GptPartition p;
    std::memcpy(p.type.data(), e, 16);
    // An all-zero type marks an unused slot. It still counts in index, so partition numbers may
    // have gaps.
    if (p.type == Guid{}) continue;
    p.index = i + 1;
    p.kind = gpt_type(p.type);
    // Both LBAs are taken as stored; probe_gpt_volumes holds them against the usable range.
    p.first_lba = load_le64(e + 32);
    p.last_lba = load_le64(e + 40);
    table.partitions.push_back(p);
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Writes guid only on success. Digits are taken in pairs, the inner ++i stepping over the second
// one.
bool parse_guid(const std::string& text, Guid& guid) {
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    const int high = hex_digit(text[i]);
    const int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (high < 0 || low < 0 || n == 16) return false;
    bytes[n++] = static_cast<uint8_t>(high * 16 + low);
    ++i;
  }
  if (n != 16) return false;
  // The first three groups are stored little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // "EBD0A0A2" is parsed as EB D0 A0 A2 and stored as A2 A0 D0 EB.
  for (int i = 0; i < 16; ++i) guid[i] = bytes[order[i]];
  return true;
}

GptType gpt_type(const Guid& type) {
  if (type == basic_data()) return GptType::BasicData;
  if (type == efi_system()) return GptType::EfiSystem;
  if (type == microsoft_reserved()) return GptType::MicrosoftReserved;
  return GptType::Other;
}

// The caller must supply at least 512 bytes. One matching type byte among the four 16-byte entries
// is enough.
bool is_protective_mbr(const uint8_t* sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    if (sector[0x1BE + 16 * i + 4] == 0xEE) return true;
  }
  return false;
}

namespace {

bool read_gpt_in(VolumeStore& store, uint32_t sector_size, GptTable& table,
                 std::string& reason) {
  table = GptTable{};
  table.sector_size = sector_size;
  // The size test comes first and so also keeps a zero sector size from the division.
  if (sector_size < 512 || store.size() / sector_size < 3) {
    reason = "GPT: disk too small";
    return false;
  }
  const uint64_t last_lba = store.size() / sector_size - 1;
  const std::string primary = read_copy(store, 1, last_lba, sector_size, table);
  if (primary.empty()) return true;
  // The backup header is at the last LBA, its entries just before it.
  const std::string backup = read_copy(store, last_lba, last_lba, sector_size, table);
  if (backup.empty()) {
    table.from_backup = true;
    table.primary_fault = primary;
    return true;
  }
  reason = "GPT: primary header: " + primary + "; backup header: " + backup;
  return false;
}

}  // namespace

bool read_gpt(VolumeStore& store, GptTable& table, std::string& reason) {
  const uint32_t sector_size = store.logical_sector_size();
  if (read_gpt_in(store, sector_size, table, reason)) return true;
  // An image file reports 512-byte sectors; one copied from a disk of
  // 4096-byte sectors has its header at byte 4096 instead.
  if (sector_size == 512 && store.size() >= 3 * 4096) {
    uint8_t signature[8];
    if (store.read_at(4096, signature, sizeof signature) == 0 &&
        std::memcmp(signature, "EFI PART", 8) == 0) {
      std::string wide_reason;
      if (read_gpt_in(store, 4096, table, wide_reason)) return true;
      // The 4096-byte fault replaces the first one only when a signature was found there.
      reason = wide_reason;
    }
  }
  return false;
}

}  // namespace zelk
