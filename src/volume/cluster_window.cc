/*
 * Serves cluster bytes from read-ahead so that callers make fewer transfers. One main window is
 * filled either by a transfer into its own buffer or by a mapping of the store, and covers count_
 * clusters from first_; a count of zero means empty, whichever source it had. A caller judging
 * mapped bytes must ask faulted() or intact() before relying on the verdict. Separate streams
 * serve scattered single reads, and written clusters must be passed to forget().
 */
#include "volume/cluster_window.h"

#include <algorithm>
#include <cstring>

#include "os/platform.h"
#include "os/volume_store.h"
#include "volume/drive_context.h"

namespace zelk {

ClusterWindow::ClusterWindow() = default;
ClusterWindow::~ClusterWindow() = default;

bool ClusterWindow::copy(Cluster n, uint32_t cluster_bytes, uint8_t* buffer) {
  // Bytes seen in place are judged only, never handed on.
  if (mapped_ != nullptr) return false;
  // n must be a cluster holds() accepts: bytes_of does no range check.
  std::memcpy(buffer, bytes_of(n, cluster_bytes), cluster_bytes);
  return true;
}

void ClusterWindow::end_in_place() {
  if (mapped_ != nullptr) {
    count_ = 0;
    mapped_.reset();
  }
  stale_ = false;
}

bool ClusterWindow::faulted() {
  if (mapped_ == nullptr || !mapped_->faulted()) return false;
  // The dropped range is remembered before the count goes, so that fill_in_place takes these
  // clusters through fill instead of mapping them again.
  mapped_until_ = first_ + count_ - 1;
  count_ = 0;
  mapped_.reset();
  // A file cut short reads as zeros before its first missing page.
  stale_ = true;
  return true;
}

void ClusterWindow::let_go_until(Cluster n, uint32_t cluster_bytes) {
  // Cluster n itself stays: with 4096-byte clusters and let_go_from_ at 100, n = 612 releases the
  // 512 clusters 100 to 611, which is 2 MB.
  if (n <= let_go_from_ || n > first_ + count_) return;
  mapped_->let_go(size_t{let_go_from_ - first_} * cluster_bytes,
                  size_t{n - let_go_from_} * cluster_bytes);
  let_go_from_ = n;
}

bool ClusterWindow::intact() {
  // faulted() has already dropped the mapping, so this flag carries its verdict here, once.
  if (stale_) {
    stale_ = false;
    return false;
  }
  if (mapped_ == nullptr || mapped_->intact()) return true;
  mapped_until_ = first_ + count_ - 1;
  count_ = 0;
  mapped_.reset();
  return false;
}

void ClusterWindow::fill_in_place(const DriveContext& context, Cluster n,
                                  uint32_t run) {
  const uint32_t bytes = context.cluster_bytes;
  const Cluster highest = highest_cluster_number(context);
  if (bytes == 0 || n < 2 || n > highest || n <= alone_until_) return;
  const uint32_t count =
      std::min<uint32_t>({run, in_place_span(bytes), highest - n + 1});
  // A run of one cluster changes nothing: the window keeps what it held.
  if (count < 2) return;
  if (n > mapped_until_) {
    // The last window's pages leave before the next one's come.
    count_ = 0;
    mapped_.reset();
    // No transfer passes the break check meanwhile.
    if (Platform* system = platform_if_any()) system->poll_breaks();
    const uint32_t per_cluster = sectors_per_cluster(context);
    const Sector sector =
        Sector{context.params->first_data_sector} + Sector{n - 2} * per_cluster;
    int fd = -1;
    uint64_t offset = 0;
    VolumeStore* store = context.drives->store_of(context.drive);
    if (store != nullptr &&
        context.drives->locate_read(context.drive, sector, count * per_cluster,
                                    fd, offset)) {
      mapped_ = store->map_bytes(offset, size_t{count} * bytes);
    }
    if (mapped_ != nullptr) {
      data_ = mapped_->data();
      first_ = n;
      count_ = count;
      let_go_from_ = n;
      return;
    }
  }
  fill(context, n, run);
}

void ClusterWindow::fill(const DriveContext& context, Cluster n,
                         uint32_t run) {
  const uint32_t bytes = context.cluster_bytes;
  const Cluster highest = highest_cluster_number(context);
  if (bytes == 0 || n < 2 || n > highest || n <= alone_until_) return;
  const uint32_t span = std::max<uint32_t>(1, kBytes / bytes);
  const uint32_t count =
      std::min<uint32_t>({run, span, highest - n + 1});
  if (count < 2) return;
  // Emptied before the transfer overwrites the buffer, so a failed read cannot leave old cluster
  // numbers over new bytes.
  count_ = 0;
  mapped_.reset();
  bytes_.resize(size_t{count} * bytes);
  data_ = bytes_.data();
  const uint32_t per_cluster = sectors_per_cluster(context);
  const Sector sector =
      Sector{context.params->first_data_sector} + Sector{n - 2} * per_cluster;
  if (context.drives->read(context.drive, bytes_.data(), sector,
                           count * per_cluster) != kTransferOk) {
    // A failed run of 256 clusters from 100 sets this to 355; both fills then refuse clusters up
    // to there.
    alone_until_ = n + count - 1;
    return;
  }
  first_ = n;
  count_ = count;
}

void ClusterWindow::forget(Cluster first, uint32_t count) {
  // The ranges are half-open: a window over 10 to 19 survives forget(20, 1) but is dropped whole
  // by forget(19, 1).
  if (count_ != 0 && first < first_ + count_ && first_ < first + count) {
    count_ = 0;
    mapped_.reset();
  }
  for (Stream& stream : streams_) {
    if (stream.count != 0 && first < stream.first + stream.count &&
        stream.first < first + count) {
      stream.count = 0;
    }
  }
}

const ClusterWindow::Stream* ClusterWindow::stream_of(Cluster n) const {
  for (const Stream& stream : streams_) {
    // The comparison with first comes before the unsigned difference, which would wrap for a
    // smaller n.
    if (stream.count != 0 && n >= stream.first && n - stream.first < stream.count) {
      return &stream;
    }
  }
  return nullptr;
}

bool ClusterWindow::streams_hold(Cluster n) const { return stream_of(n) != nullptr; }

bool ClusterWindow::read_in_stream(const DriveContext& context, Cluster n,
                                   uint8_t* buffer) {
  const uint32_t bytes = context.cluster_bytes;
  const Cluster highest = highest_cluster_number(context);
  if (bytes == 0 || n < 2 || n > highest) return false;
  if (const Stream* held = stream_of(n)) {
    std::memcpy(buffer, held->bytes.data() + size_t{n - held->first} * bytes, bytes);
    return true;
  }
  Stream* stream = nullptr;
  uint32_t want = 1;
  // A read at exactly a stream's end continues it: with 4096-byte clusters the reads take 1, 2, 4,
  // 8, then 16 clusters, the cap.
  for (Stream& s : streams_) {
    if (s.count != 0 && s.first + s.count == n) {
      stream = &s;
      want = s.next;
      break;
    }
  }
  if (stream == nullptr) {
    stream = &streams_[0];
    // Otherwise the stream least recently filled is replaced; one not yet filled has used 0 and
    // goes first. A hit in a stream's buffer does not renew it.
    for (Stream& s : streams_) {
      if (s.used < stream->used) stream = &s;
    }
  }
  const uint32_t most = std::max<uint32_t>(1, kStreamBytes / bytes);
  const uint32_t count = std::min<uint32_t>({want, most, highest - n + 1});
  stream->count = 0;
  stream->bytes.resize(size_t{count} * bytes);
  const uint32_t per_cluster = sectors_per_cluster(context);
  const Sector sector =
      Sector{context.params->first_data_sector} + Sector{n - 2} * per_cluster;
  if (context.drives->read(context.drive, stream->bytes.data(), sector,
                           count * per_cluster) != kTransferOk) {
    stream->next = 1;
    return false;
  }
  stream->first = n;
  stream->count = count;
  stream->next = std::min(most, count * 2);
  stream->used = ++uses_;
  std::memcpy(buffer, stream->bytes.data(), bytes);
  return true;
}

}  // namespace zelk
