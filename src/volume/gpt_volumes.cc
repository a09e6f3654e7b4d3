#include "volume/gpt_volumes.h"

#include <cstring>

#include "volume/gpt.h"
#include "exfat/boot_region.h"
#include "volume/exfat_volumes.h"

namespace zelk {
namespace {

void append(std::string& reasons, const std::string& reason) {
  if (!reasons.empty()) reasons += "; ";
  reasons += reason;
}

}  // namespace

std::string foreign_volume(const uint8_t* sector) {
  if (exfat::has_exfat_signature(sector, kBootSectorBytes)) {
    return "an exFAT volume, not FAT12, FAT16 or FAT32";
  }
  if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) {
    return "an NTFS volume, not FAT12, FAT16 or FAT32";
  }
  return {};
}

void probe_gpt_volumes(VolumeStore& store, ProbeResult& result) {
  GptTable table;
  std::string reason;
  if (!read_gpt(store, table, reason)) {
    result.reason = reason;
    return;
  }
  if (table.from_backup) {
    append(result.reason, "GPT: primary header: " + table.primary_fault +
                              "; the backup header is used");
  }
  const uint64_t unit = table.sector_size;
  const uint64_t last_lba = store.size() / unit - 1;
  // Basic data first: Windows gives a letter to those alone, and the EFI
  // system partition, FAT by definition, is worth recovering from too but
  // should not take C: from the data partition beside it.
  bool any_fat = false;
  for (GptType pass : {GptType::BasicData, GptType::EfiSystem}) {
    for (const GptPartition& p : table.partitions) {
      if (p.kind != pass) continue;
      const std::string name = "partition " + std::to_string(p.index);
      // Outside the usable range lie the tables themselves, which a
      // recovery's writes would overwrite.
      if (p.first_lba < table.first_usable || p.first_lba > p.last_lba ||
          p.last_lba > table.last_usable || p.last_lba > last_lba) {
        append(result.reason, name + ": out of range");
        continue;
      }
      // As on an MBR disk: two drives over the same bytes would each keep
      // their own FAT of one volume.
      const GptPartition* overlapped = nullptr;
      for (const GptPartition& o : table.partitions) {
        if (o.index >= p.index || overlapped != nullptr) continue;
        if (o.first_lba <= o.last_lba && p.first_lba <= o.last_lba &&
            o.first_lba <= p.last_lba) {
          overlapped = &o;
        }
      }
      if (overlapped != nullptr) {
        append(result.reason, name + " overlaps partition " +
                                  std::to_string(overlapped->index));
        continue;
      }
      ProbedVolume volume;
      volume.offset = p.first_lba * unit;
      volume.partition = static_cast<int>(p.index);
      uint8_t sector[kBootSectorBytes];
      if (store.read_at(volume.offset, sector, sizeof sector) != 0) {
        append(result.reason, name + ": boot sector cannot be read");
        continue;
      }
      std::string why;
      if (exfat::has_exfat_signature(sector, sizeof sector)) {
        if (probe_exfat_volume(store, volume.offset, p.sectors() * unit,
                               volume, why)) {
          any_fat = true;
          result.volumes.push_back(volume);
        } else {
          append(result.reason, name + ": " + why);
        }
        continue;
      }
      if (!check_boot_sector(sector, volume.layout, why)) {
        const std::string known = foreign_volume(sector);
        append(result.reason, name + ": " + (known.empty() ? why : known));
        continue;
      }
      any_fat = true;
      if (volume.layout.bytes() > p.sectors() * unit) {
        append(result.reason, name + ": volume of " +
                                  std::to_string(volume.layout.bytes()) +
                                  " bytes does not fit its partition of " +
                                  std::to_string(p.sectors() * unit) + " bytes");
        continue;
      }
      result.volumes.push_back(volume);
    }
  }
  if (!any_fat && result.volumes.empty()) {
    append(result.reason, "a GPT disk with no FAT or exFAT partition");
  }
}

}  // namespace zelk
