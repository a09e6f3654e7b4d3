#pragma once
// Clusters read ahead in one transfer of up to a megabyte: the modes, the
// search and copy-out judge or copy their clusters one at a time, and know
// a run of adjacent clusters they will ask for next; a transfer per cluster
// costs more than the bytes.

#include <cstddef>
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
  // The bytes of a cluster it holds, valid until the next fill.
  const uint8_t* bytes_of(Cluster n, uint32_t cluster_bytes) const {
    return bytes_.data() + size_t{n - first_} * cluster_bytes;
  }
  // Copies a cluster it holds.
  void copy(Cluster n, uint32_t cluster_bytes, uint8_t* buffer) const;
  // Reads the run of clusters n.. (as many as fit) in one transfer. After a
  // failure the run's clusters are read alone, so that the fault names its
  // cluster as before.
  void fill(const DriveContext& context, Cluster n, uint32_t run);
  // Clusters written: what the window holds of them is stale.
  void forget(Cluster first, uint32_t count);

  // Single clusters asked for one at a time, far apart but each stream in
  // sequence (the places a file whose first cluster's high word is lost may
  // begin, entry after entry): a read that goes on where a stream ended
  // reads twice as far ahead as that stream did, up to kStreamBytes; any
  // other reads one cluster. Copies cluster n into buffer; false when the
  // transfer failed (the caller reads n alone and reports it).
  bool read_in_stream(const DriveContext& context, Cluster n, uint8_t* buffer);
  bool streams_hold(Cluster n) const;
  static constexpr uint32_t kStreamBytes = 64u << 10;
  static constexpr size_t kStreams = 8;

 private:
  std::vector<uint8_t> bytes_;
  Cluster first_ = 0;
  uint32_t count_ = 0;
  Cluster alone_until_ = 0;  // after a failed transfer, read alone up to here
  struct Stream {
    std::vector<uint8_t> bytes;
    Cluster first = 0;
    uint32_t count = 0;
    uint32_t next = 1;  // clusters the next read in sequence takes
    uint64_t used = 0;  // for the least recently used
  };
  const Stream* stream_of(Cluster n) const;
  Stream streams_[kStreams];
  uint64_t uses_ = 0;
};

}  // namespace zelk
