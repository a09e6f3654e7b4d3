#pragma once
// The drives both platforms serve: each store is probed as it is added, its
// volumes get drive letters (floppy-style ones A: and B: first, the rest the
// next free letter from C:), and every sector transfer is bounded to its
// volume and its store, with the disk error codes the program prints.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/platform.h"
#include "disk/volume_probe.h"
#include "os/volume_store.h"

namespace zelk {

inline constexpr int kNoSuchDrive = 1;  // "Drive does not exist"

// The code of a failed write for an errno value: protection (EROFS,
// EACCES, EPERM, EBADF) is write protection, anything else a write fault.
int write_error_code(int error);

class DriveMap {
 public:
  // Probes the store and maps every volume it holds; keeps the store either
  // way. Returns the number of drives mapped; when 0, reason says why.
  // Volumes passed over beside mapped ones are named in reason as well.
  int add(std::unique_ptr<VolumeStore> store, std::string& reason);

  size_t store_count() const { return stores_.size(); }
  VolumeStore& store(size_t index) { return *stores_.at(index); }
  // The store that holds the drive's volume; null when it is not mapped.
  VolumeStore* store_of(int drive);

  // First block of the chain in letter order; null when nothing is mapped.
  const DriveParameters* first() const;
  bool mapped(int drive) const;
  // The first drive mapped (0 when none is).
  int first_mapped_drive() const;
  // Highest letter in use plus one, at least 5 as DOS reports it.
  int count_logical_drives() const;
  // Bitmask of mapped drives, bit 0 = A.
  uint32_t mapped_drives() const;

  int read(int drive, uint8_t* buffer, uint32_t first_sector, uint32_t count);
  int write(int drive, const uint8_t* buffer, uint32_t first_sector,
            uint32_t count);
  // Flushes every store; kTransferOk or kWriteFault.
  int flush_all();

 private:
  struct Drive {
    DriveParameters params;
    VolumeStore* store = nullptr;
    uint64_t offset = 0;
    uint32_t total_sectors = 0;
  };
  Drive* find(int drive);
  // The byte range of a transfer, or the error code when it leaves the
  // volume or the store.
  int locate(const Drive& d, uint32_t first_sector, uint32_t count,
             uint64_t& offset, size_t& length) const;
  void relink();

  std::vector<std::unique_ptr<VolumeStore>> stores_;
  std::vector<std::unique_ptr<Drive>> drives_;  // in mapping order
  std::vector<Drive*> by_letter_;               // sorted by drive number
};

}  // namespace zelk
