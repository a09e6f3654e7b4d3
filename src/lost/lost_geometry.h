#pragma once
// A format with another cluster size (or another FAT size) moves the data
// area: the old folders' clusters then lie off the new clusters. Their "."
// slots still name their old cluster numbers, so two of them give the old
// cluster size and the old start of the data area, and the drive can be
// seen through that geometry, with an empty FAT in memory. Nothing here
// writes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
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

// Votes for old geometries: each says that the folder at `offset` bytes
// from the volume's start is cluster `cluster` of clusters of `size` bytes.
// A vote counts when the size is a power of two from a sector to
// `most_size` bytes and cluster 2 then starts on a sector before
// `data_end`. The best has the most votes, the smallest size and start
// among equals.
class GeometryVotes {
 public:
  GeometryVotes(uint32_t bytes_per_sector, uint64_t most_size, uint64_t data_end)
      : bps_(bytes_per_sector), most_size_(most_size), data_end_(data_end) {}
  bool vote(uint64_t size, Cluster cluster, uint64_t offset);
  uint32_t votes_for(uint32_t size, uint64_t data_start) const;
  std::optional<OldGeometry> best() const;

 private:
  uint32_t bps_;
  uint64_t most_size_;
  uint64_t data_end_;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> votes_;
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
