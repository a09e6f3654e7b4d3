#pragma once
// Clusters read ahead in one transfer of up to a megabyte: the modes, the
// search and copy-out judge or copy their clusters one at a time, and know
// a run of adjacent clusters they will ask for next; a transfer per cluster
// costs more than the bytes. A mode that only judges its clusters sees them
// where the store maps them instead, with no copy at all.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "volume/units.h"

namespace zelk {

struct DriveContext;
class MappedBytes;

class ClusterWindow {
 public:
  // Bytes read ahead in one transfer (whole clusters, at least one).
  static constexpr uint32_t kBytes = 1u << 20;

  // Bytes of a window seen in place. Each mapping costs more than its
  // pages (8 MB windows took 1.5 times as long as 64 MB ones over 1 GiB);
  // the pages judged leave memory kLetGoBytes at a time.
  static constexpr uint32_t kMappedBytes = 64u << 20;
  static constexpr uint32_t kLetGoBytes = 2u << 20;

  ClusterWindow();
  ~ClusterWindow();
  ClusterWindow(const ClusterWindow&) = delete;
  ClusterWindow& operator=(const ClusterWindow&) = delete;

  bool holds(Cluster n) const { return count_ != 0 && n >= first_ && n - first_ < count_; }
  // The bytes of a cluster it holds, valid until the next fill. What is
  // judged from them holds once faulted() said false.
  const uint8_t* bytes_of(Cluster n, uint32_t cluster_bytes) const {
    return data_ + size_t{n - first_} * cluster_bytes;
  }
  // Copies a cluster it holds; false when it holds it seen in place: the
  // caller reads the cluster itself.
  bool copy(Cluster n, uint32_t cluster_bytes, uint8_t* buffer);
  // Reads the run of clusters n.. (as many as fit) in one transfer. After a
  // failure the run's clusters are read alone, so that the fault names its
  // cluster as before.
  void fill(const DriveContext& context, Cluster n, uint32_t run);
  // The run as fill takes it, but up to kMappedBytes of it seen where the
  // store maps it; read by fill where it maps nothing. Only for bytes that
  // are judged and let go: the bytes are not fresh, nor to be written back.
  void fill_in_place(const DriveContext& context, Cluster n, uint32_t run);
  // The judging is over: a window seen in place is let go, so that no
  // other reader takes it for a read-ahead.
  void end_in_place();
  // Clusters a run of fill_in_place takes at most.
  static uint32_t in_place_span(uint32_t cluster_bytes) {
    return cluster_bytes == 0 ? 1 : std::max<uint32_t>(1, kMappedBytes / cluster_bytes);
  }
  // True when a page of the mapped window could not be read since the
  // fill: a judgement made from it may be wrong. The window then holds
  // nothing, and its clusters are read by transfers, which name the fault.
  bool faulted();
  // False when what was judged from the last window seen in place may be
  // wrong: a page faulted, or the image was cut short under it (a system
  // call). Its clusters are then read by transfers, and whoever judged
  // from it judges them again.
  bool intact();
  // Cluster n of a window seen in place is judged, and those before it:
  // their pages leave memory a few megabytes at a time, so that a wide
  // window weighs little.
  void judged(Cluster n, uint32_t cluster_bytes) {
    if (mapped_ != nullptr && n - let_go_from_ >= kLetGoBytes / cluster_bytes) {
      let_go_until(n, cluster_bytes);
    }
  }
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
  std::unique_ptr<MappedBytes> mapped_;
  const uint8_t* data_ = nullptr;  // bytes_ or the mapping
  Cluster mapped_until_ = 0;  // after a fault, read by fill up to here
  bool stale_ = false;        // faulted since intact() was asked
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
  void let_go_until(Cluster n, uint32_t cluster_bytes);
  Cluster let_go_from_ = 0;  // the first cluster of the window still held
  Stream streams_[kStreams];
  uint64_t uses_ = 0;
};

}  // namespace zelk
