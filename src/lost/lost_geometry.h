#pragma once
// A format with another cluster size (or another FAT size) moves the data
// area: the old folders' clusters then lie off the new clusters. Their "."
// slots still name their old cluster numbers, so two of them give the old
// cluster size and the old start of the data area, and the drive can be
// seen through that geometry, with an empty FAT in memory. Nothing here
// writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "volume/drive_context.h"

namespace zelk {

// A sector that opens with "." and ".." but is no cluster of the current
// geometry whose number "." gives.
struct DotSample {
  uint64_t offset = 0;  // bytes from the volume's start
  Cluster dot = 0;
};

struct OldGeometry {
  uint32_t cluster_bytes = 0;
  uint64_t data_start = 0;  // bytes from the volume's start to cluster 2
  uint32_t votes = 0;       // sample pairs that agree
};

// The geometry most pairs of samples agree on; none when no two do.
std::optional<OldGeometry> guess_old_geometry(
    const DriveContext& context, const std::vector<DotSample>& samples);

// The context switched to the old geometry for its lifetime: its
// parameters, cluster size and FAT (all free, in memory) are the old ones;
// the ones before come back when it ends.
class OldVolumeView {
 public:
  OldVolumeView(DriveContext& context, const OldGeometry& old);
  ~OldVolumeView();
  OldVolumeView(const OldVolumeView&) = delete;
  OldVolumeView& operator=(const OldVolumeView&) = delete;

 private:
  class ZeroSectors : public SectorAccess {
   public:
    int read(Sector, uint32_t count, uint8_t* buffer) override;
    int write(Sector, uint32_t, const uint8_t*) override;
    int flush() override;
    uint32_t bytes_per_sector = 512;
  };

  DriveContext& context_;
  DriveParameters params_;
  ZeroSectors zero_;
  const DriveParameters* saved_params_;
  uint32_t saved_cluster_bytes_;
  std::unique_ptr<FatTable> saved_fat_;
};

}  // namespace zelk
