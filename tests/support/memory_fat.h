#pragma once
// A drive context whose FAT is a byte array of exactly the given size and
// nothing else: the table reads it as one sector, so the sanitizers see any
// access past its end, and a commit writes the changes back into it.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "volume/drive_context.h"

namespace zelk::test {

class ArraySectors : public SectorAccess {
 public:
  ArraySectors(std::vector<uint8_t> bytes, uint32_t sector_bytes)
      : bytes(std::move(bytes)), sector_bytes(sector_bytes) {}
  int read(Sector first, uint32_t count, uint8_t* buffer) override {
    if (!within(first, count)) return kSectorNotFound;
    std::memcpy(buffer, bytes.data() + first * sector_bytes,
                size_t{count} * sector_bytes);
    return kTransferOk;
  }
  int write(Sector first, uint32_t count, const uint8_t* buffer) override {
    if (!within(first, count)) return kSectorNotFound;
    std::memcpy(bytes.data() + first * sector_bytes, buffer,
                size_t{count} * sector_bytes);
    return kTransferOk;
  }
  int flush() override { return kTransferOk; }
  std::vector<uint8_t> bytes;
  uint32_t sector_bytes;

 private:
  bool within(Sector first, uint32_t count) const {
    return (first + count) * sector_bytes <= bytes.size();
  }
};

struct ArrayFat {
  DriveParameters params;
  std::unique_ptr<ArraySectors> sectors;
  DriveContext context;

  // sector_bytes 0: the whole array is one sector. Otherwise the array's
  // size must be a multiple of it.
  ArrayFat(FatType type, std::vector<uint8_t> bytes, Cluster highest,
           uint32_t sector_bytes = 0, uint32_t cluster_bytes = 512) {
    if (sector_bytes == 0) sector_bytes = static_cast<uint32_t>(bytes.size());
    params.highest_cluster_number = static_cast<uint16_t>(
        std::min<Cluster>(highest, 0xFFFF));
    context.params = &params;
    context.cluster_bytes = cluster_bytes;
    FatLayout layout;
    layout.type = type;
    layout.bytes_per_sector = sector_bytes;
    layout.first_sector = 0;
    layout.sectors_per_fat = static_cast<uint32_t>(bytes.size() / sector_bytes);
    layout.copies = 1;
    layout.highest_cluster = highest;
    sectors = std::make_unique<ArraySectors>(std::move(bytes), sector_bytes);
    context.fat = std::make_unique<FatTable>(*sectors, layout);
  }
  ArrayFat(const ArrayFat&) = delete;
  ArrayFat& operator=(const ArrayFat&) = delete;

  // The array after the table's changes are written to it.
  const std::vector<uint8_t>& committed() {
    context.fat->write_changes();
    return sectors->bytes;
  }
};

}  // namespace zelk::test
