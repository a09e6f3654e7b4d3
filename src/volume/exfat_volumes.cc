/*
 * Checks for an exFAT boot region at an offset in a store and, if it holds, fills in the volume's
 * place, sector size and counts.
 */
#include "volume/exfat_volumes.h"

#include <algorithm>

#include "exfat/boot_region.h"
#include "exfat/byte_source.h"

namespace zelk {

bool probe_exfat_volume(VolumeStore& store, uint64_t offset, uint64_t room,
                        ProbedVolume& volume, std::string& reason) {
  if (offset > store.size()) {
    reason = "exFAT boot region beyond the end";
    return false;
  }
  // The source ends at the smaller of room and what the store has left; the check above keeps that
  // subtraction from wrapping.
  exfat::StoreSource source(store, offset,
                            std::min(room, store.size() - offset));
  exfat::BootRegion boot;
  const exfat::Fault fault = exfat::read_boot_region(source, boot);
  if (!fault.ok()) {
    reason = "an exFAT volume whose boot region is damaged (" +
             exfat::message(fault) + ")";
    return false;
  }
  volume.offset = offset;
  volume.layout = VolumeLayout{};
  volume.layout.params.exfat = true;
  volume.layout.params.bytes_per_sector =
      static_cast<uint16_t>(boot.bytes_per_sector());
  volume.layout.total_sectors = boot.volume_length;
  volume.layout.clusters = boot.cluster_count;
  return true;
}

}  // namespace zelk
