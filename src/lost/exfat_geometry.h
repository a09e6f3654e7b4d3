#pragma once
// An exFAT format with another cluster size leaves the old folders off the
// new clusters. Their sets hold no "." naming their own cluster, but a
// folder's Directory sets name their subfolders' first clusters, and a
// folder is known by its entries at any sector: a subfolder's old cluster
// number and a sector where a folder begins give, for each cluster size, a
// start of the old cluster heap, and the size and start most such pairs
// agree on are the old geometry. The drive is then seen through it, with
// an empty bitmap and no FAT. Nothing here writes.

#include <cstdint>
#include <optional>
#include <vector>

#include "exfat/byte_source.h"
#include "exfat/volume.h"
#include "lost/exfat_lost.h"
#include "lost/lost_geometry.h"
#include "lost/lost_scan.h"

namespace zelk {

// exFAT clusters run from a sector to 32 MB.
inline constexpr uint64_t kMostExfatClusterBytes = uint64_t{32} << 20;

// The volume's folder test, noting on the way each sector of the clusters
// it is shown that opens like a folder of any geometry, in disk order.
class ExfatSectorSampler : public FolderTest {
 public:
  explicit ExfatSectorSampler(const exfat::Volume& volume, uint32_t most = 1024);
  ClusterLook look(const uint8_t* bytes, uint32_t size, Cluster c) const override;
  ClusterLook later(const uint8_t* bytes, uint32_t size) const override {
    return test_.later(bytes, size);
  }
  // Byte offsets from the volume's start, in disk order.
  const std::vector<uint64_t>& offsets() const { return offsets_; }

 private:
  const exfat::Volume& volume_;
  ExfatFolderTest test_;
  exfat::BootRegion any_size_;
  uint32_t most_;
  // The scan shows the clusters once each, in disk order, through a const
  // test: what it notes is its own.
  mutable std::vector<uint64_t> offsets_;
  mutable std::vector<uint8_t> tail_;  // the last sector of cluster tail_of_
  mutable Cluster tail_of_ = 0;
};

// The boot region with clusters of one sector over the whole volume: a set
// sane under it is sane under some cluster size.
exfat::BootRegion any_cluster_size(const exfat::BootRegion& boot);

// A Directory set of a sampled folder: its subfolder's first cluster and
// length, and where the folder holding the set begins.
struct NamedFolder {
  uint32_t cluster = 0;
  uint64_t length = 0;
  uint64_t namer = 0;
};

// The Directory sets of the folders that begin at the offsets (each read
// up to its end mark, 32 KB at most), one per named cluster.
std::vector<NamedFolder> named_folders(exfat::ByteSource& source,
                                       const exfat::Volume& volume,
                                       const std::vector<uint64_t>& offsets,
                                       uint32_t most = 128);

struct ExfatGeometryGuess {
  std::optional<OldGeometry> best;  // two pairs at least agree on it
  uint32_t current_votes = 0;       // pairs that agree on the volume's own
};

// For each named cluster, each folder offset (not its namer's) and each
// power of two that the folder's length is a multiple of: a vote; the
// best as GeometryVotes picks it. Offsets past the volume and clusters
// that end past it vote for nothing.
ExfatGeometryGuess guess_exfat_geometry(uint32_t bytes_per_sector,
                                        uint64_t volume_bytes,
                                        uint32_t current_cluster_bytes,
                                        uint64_t current_heap,
                                        const std::vector<uint64_t>& offsets,
                                        const std::vector<NamedFolder>& named);

// The old geometry when the samples agree on one that is not the volume's
// own and more pairs agree on it than on the volume's.
std::optional<OldGeometry> old_exfat_geometry(exfat::ByteSource& source,
                                              const exfat::Volume& volume,
                                              const std::vector<uint64_t>& offsets);

// The volume as the format before laid it out: its clusters, an empty
// bitmap, no root (the old one is gone or lies among the found folders).
exfat::Volume old_exfat_volume(const exfat::Volume& volume, const OldGeometry& old);

}  // namespace zelk
