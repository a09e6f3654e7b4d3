#pragma once
// GUID partition tables: the protective MBR, the primary header at LBA 1
// with its entries, and the backup header at the last LBA with its own,
// each checked by its CRC-32. Pure reading; what a partition holds is the
// volume probe's to find out.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "os/volume_store.h"

namespace zelk {

using Guid = std::array<uint8_t, 16>;  // as stored on disk

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" to its on-disk bytes (the first
// three groups little-endian); false when the text is not a GUID.
bool parse_guid(const std::string& text, Guid& guid);

enum class GptType { BasicData, EfiSystem, MicrosoftReserved, Other };
GptType gpt_type(const Guid& type);

struct GptPartition {
  uint32_t index = 0;  // 1-based slot in the entry array
  Guid type{};
  GptType kind = GptType::Other;
  uint64_t first_lba = 0;
  uint64_t last_lba = 0;  // inclusive
  uint64_t sectors() const { return last_lba - first_lba + 1; }
};

struct GptTable {
  uint32_t sector_size = 512;  // the store's logical sectors
  bool from_backup = false;    // the primary header or its entries failed
  std::string primary_fault;   // why, when from_backup
  std::vector<GptPartition> partitions;  // in slot order, unused ones left out
  // Where partitions may lie: past the primary entries, before the backup's.
  uint64_t first_usable = 0;
  uint64_t last_usable = 0;
};

// Whether the MBR sector declares a GPT disk (a partition of type EEh).
bool is_protective_mbr(const uint8_t* sector);

// Reads the table of a disk whose sector 0 is a protective MBR, in the
// store's logical sectors (4096-byte ones too when an image file holds a
// header there). False when neither header with its entries is intact;
// reason says why (both faults).
bool read_gpt(VolumeStore& store, GptTable& table, std::string& reason);

}  // namespace zelk
