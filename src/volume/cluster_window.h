#pragma once
// Clusters read ahead in one transfer of up to a megabyte: the modes, the
// search and copy-out judge or copy their clusters one at a time, and know
// a run of adjacent clusters they will ask for next; a transfer per cluster
// costs more than the bytes.

#include <cstdint>
#include <vector>

#include "volume/units.h"

namespace zelk {

struct DriveContext;

class ClusterWindow {
 public:
  // Bytes read ahead in one transfer (whole clusters, at least one).
  static constexpr uint32_t kBytes = 1u << 20;

  bool holds(Cluster n) const { return count_ != 0 && n >= first_ && n - first_ < count_; }
  // Copies a cluster it holds.
  void copy(Cluster n, uint32_t cluster_bytes, uint8_t* buffer) const;
  // Reads the run of clusters n.. (as many as fit) in one transfer. After a
  // failure the run's clusters are read alone, so that the fault names its
  // cluster as before.
  void fill(const DriveContext& context, Cluster n, uint32_t run);
  // Clusters written: what the window holds of them is stale.
  void forget(Cluster first, uint32_t count);

 private:
  std::vector<uint8_t> bytes_;
  Cluster first_ = 0;
  uint32_t count_ = 0;
  Cluster alone_until_ = 0;  // after a failed transfer, read alone up to here
};

}  // namespace zelk
