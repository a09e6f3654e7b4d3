/*
 * Turns byte ranges on an exFAT drive into whole-sector transfers of the drive map, and describes
 * the volume in the terms of the FAT recovery modes. Reads return false on failure, while a failed
 * transfer under write() goes to report_disk_error(). No data is cached between calls; scratch_
 * only saves reallocation.
 */
#include "volume/exfat_drive_access.h"

#include <algorithm>
#include <cstring>

#include "volume/sector_io.h"

namespace zelk {

void DriveBytes::write(const exfat::Change& change, const char* operation) {
  // change.after must hold at least one byte. With 512-byte sectors, 100 bytes at 1000 touch
  // sectors 1 and 2 and land at byte 488 of the buffer; the fresh read supplies the bytes around
  // them.
  const uint64_t first = change.where / sector_;
  const uint64_t last = (change.where + change.after.size() - 1) / sector_;
  std::vector<uint8_t> sectors((last - first + 1) * sector_);
  const uint32_t count = static_cast<uint32_t>(last - first + 1);
  int code = drives_.read_fresh(drive_, sectors.data(), first, count);
  if (code != kTransferOk) report_disk_error(operation, 0, code);
  std::copy(change.after.begin(), change.after.end(),
            sectors.begin() +
                static_cast<ptrdiff_t>(change.where - first * sector_));
  code = drives_.write(drive_, sectors.data(), first, count);
  if (code != kTransferOk) report_disk_error(operation, 0, code);
}

bool DriveBytes::transfer(uint64_t offset, uint8_t* out, size_t length,
                          bool fresh) {
  if (length == 0) return offset <= size_;
  // Subtracting, once offset is known to fit, keeps offset + length from wrapping.
  if (offset > size_ || length > size_ - offset) return false;
  const uint64_t first = offset / sector_;
  const uint64_t last = (offset + length - 1) / sector_;
  const uint64_t count = last - first + 1;
  if (count > UINT32_MAX) return false;
  // Only whole-sector ranges go straight to out, since a transfer of full sectors would otherwise
  // write past its end.
  const bool aligned = offset % sector_ == 0 && length % sector_ == 0;
  uint8_t* target = out;
  if (!aligned) {
    scratch_.resize(count * sector_);
    target = scratch_.data();
  }
  const int code =
      fresh ? drives_.read_fresh(drive_, target, first,
                                 static_cast<uint32_t>(count))
            : drives_.read(drive_, target, first, static_cast<uint32_t>(count));
  if (code != kTransferOk) return false;
  if (!aligned) std::memcpy(out, target + (offset - first * sector_), length);
  return true;
}

DriveParameters exfat_drive_parameters(const exfat::BootRegion& boot,
                                       int drive) {
  DriveParameters params;
  params.drive = static_cast<uint8_t>(drive);
  params.exfat = true;
  params.bytes_per_sector = static_cast<uint16_t>(boot.bytes_per_sector());
  // A shift of 3 means 8 sectors and mask 7; a shift of 8 gives 255, the largest a byte holds.
  if (modes_fit(boot)) {
    params.cluster_mask =
        static_cast<uint8_t>((1U << boot.sectors_per_cluster_shift) - 1);
  }
  params.first_data_sector = boot.cluster_heap_offset;
  // Clusters are numbered from 2, so 1000 of them end at 1001.
  params.highest_cluster_number = boot.cluster_count + 1;
  params.fat_bits = 32;
  params.fat_count = 1;
  params.root_cluster = boot.root_cluster;
  return params;
}

void open_exfat_mode_context(RecoveryContext& context, DriveMap& drives,
                             int drive, const DriveParameters& params,
                             const FreeClusters& free, uint32_t cluster_bytes) {
  // The context keeps plain pointers, so drives, params and free have to outlive its use.
  context.drives = &drives;
  context.drive = static_cast<int16_t>(drive);
  context.params = &params;
  context.free_clusters = &free;
  context.cluster_bytes = cluster_bytes;
  context.sectors = std::make_unique<DriveSectors>(drives, drive);
  context.current_buffer = far_alloc_or_exit(cluster_bytes);
  context.previous_buffer = far_alloc_or_exit(cluster_bytes);
}

}  // namespace zelk
