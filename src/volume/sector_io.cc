/*
 * Moves the root region and single clusters between caller buffers and the drive map, turning
 * region and cluster numbers into logical sectors. Cluster reads try the context's optional window
 * first, then its streams, and only then the drive; writes go to the drive after the window has
 * dropped its copy. A failed transfer ends in report_disk_error, which does not return, so a
 * caller that gets control back has a complete transfer.
 */
#include "volume/sector_io.h"

#include "volume/cluster_window.h"

#include <algorithm>
#include <cstdio>

#include "volume/drive_map.h"

namespace zelk {

namespace {

// The largest piece of the root region moved in one transfer.
constexpr uint32_t kRootChunkBytes = 32768;

// The data region begins with cluster 2. With 4 sectors per cluster, cluster 5 starts (5 - 2) * 4
// = 12 sectors after first_data_sector. A number below 2 would wrap.
Sector cluster_first_sector(const DriveContext& context, Cluster n) {
  return Sector{context.params->first_data_sector} +
         Sector{n - 2} * sectors_per_cluster(context);
}

// Calls transfer(position, sector, count) for successive pieces of the root region, position being
// the byte offset in the caller's buffer. With 512-byte sectors a full piece is 64 sectors.
template <typename Transfer>
void transfer_root(const DriveContext& context, const char* operation,
                   Transfer transfer) {
  const uint32_t bytes_per_sector = context.params->bytes_per_sector;
  uint32_t chunk_sectors = kRootChunkBytes / bytes_per_sector;
  // A sector larger than the chunk limit would give zero sectors per piece, and the loop below
  // would never advance.
  if (chunk_sectors == 0) chunk_sectors = 1;
  const uint32_t chunk_bytes = chunk_sectors * bytes_per_sector;

  uint32_t remaining = root_region_bytes(context);
  uint32_t sector = context.params->first_root_sector;
  uint32_t position = 0;
  while (remaining > chunk_bytes) {
    int result = transfer(position, sector, chunk_sectors);
    if (result != kTransferOk) report_disk_error(operation, 0, result);
    remaining -= chunk_bytes;
    sector += chunk_sectors;
    position += chunk_bytes;
  }
  // The loop stops with the last piece, full or partial, still to move, so zero here means the
  // region was empty from the start, as with no root entries.
  if (remaining == 0) return;
  int result = transfer(position, sector, remaining / bytes_per_sector);
  if (result != kTransferOk) report_disk_error(operation, 0, result);
}

}  // namespace

// For 100 entries and 512-byte sectors, 3200 bytes round up to 7 sectors, so the result is 3584.
// transfer_root relies on this rounding when it divides the last piece into sectors.
uint32_t root_region_bytes(const DriveContext& context) {
  const uint32_t bytes_per_sector = context.params->bytes_per_sector;
  uint32_t bytes = static_cast<uint32_t>(context.root_entries) * 32;
  uint32_t sectors = (bytes + bytes_per_sector - 1) / bytes_per_sector;
  return sectors * bytes_per_sector;
}

void read_root(const DriveContext& context, uint8_t* buffer) {
  transfer_root(context, "read root",
                [&](uint32_t position, uint32_t sector, uint32_t count) {
                  return context.drives->read(
                      context.drive, buffer + position, sector, count);
                });
}

void write_root(const DriveContext& context, const uint8_t* buffer) {
  transfer_root(context, "write root",
                [&](uint32_t position, uint32_t sector, uint32_t count) {
                  return context.drives->write(
                      context.drive, buffer + position, sector, count);
                });
}

void read_cluster(const DriveContext& context, uint8_t* buffer, Cluster n) {
  // A window seen in place is not copied from: read as if it held nothing.
  if (context.window != nullptr && context.window->holds(n) &&
      context.window->copy(n, context.cluster_bytes, buffer)) {
    return;
  }
  // A stream is asked only after the window has failed to supply the cluster.
  if (context.window != nullptr && context.window->streams_hold(n)) {
    context.window->read_in_stream(context, n, buffer);
    return;
  }
  int result = context.drives->read(
      context.drive, buffer,
      static_cast<uint32_t>(cluster_first_sector(context, n)),
                                        sectors_per_cluster(context));
  if (result != kTransferOk) report_disk_error("read cluster ", n, result);
}

void read_cluster_chain(const DriveContext& context, uint8_t* buffer,
                        const std::vector<Cluster>& chain) {
  // A read-only image is only listed or copied from. On a writable one each
  // cluster is read alone, as the unit that is written back and that the
  // messages of a failed transfer name.
  const bool in_runs = context.fat != nullptr && context.fat->layout().read_only;
  // With a limit of 1 the run search below never grows, so a writable volume takes the
  // single-cluster path throughout.
  const uint32_t most = in_runs ? read_ahead_span(context) : 1;
  // What the read-ahead holds comes from it, as read_cluster takes it.
  const auto in_window = [&](Cluster n) {
    return context.window != nullptr &&
           (context.window->holds(n) || context.window->streams_hold(n));
  };
  // For the chain 5, 6, 7, 10 on a read-only image with nothing held and a span of at least 3, the
  // first pass moves three clusters in one transfer and the second pass moves one. A held cluster
  // ends a run and is then handled alone. The buffer must hold chain.size() whole clusters.
  for (size_t i = 0; i < chain.size();) {
    size_t run = 1;
    if (!in_window(chain[i])) {
      while (i + run < chain.size() && run < most &&
             chain[i + run] == chain[i] + run && !in_window(chain[i + run])) {
        ++run;
      }
    }
    uint8_t* at = buffer + i * context.cluster_bytes;
    if (run == 1 ||
        context.drives->read(
            context.drive, at,
            static_cast<uint32_t>(cluster_first_sector(context, chain[i])),
            static_cast<uint32_t>(run * sectors_per_cluster(context))) !=
            kTransferOk) {
      // One by one, so that a failure names its cluster.
      for (size_t k = 0; k < run; ++k) {
        read_cluster(context, at + k * context.cluster_bytes, chain[i + k]);
      }
    }
    i += run;
  }
}

bool cluster_read_ahead(const DriveContext& context, Cluster n) {
  // Without a window the answer is true as well: reading ahead would gain nothing, so the caller
  // goes straight to read_cluster.
  return context.window == nullptr || context.window->holds(n) ||
         context.window->streams_hold(n);
}

void read_cluster_in_sequence(const DriveContext& context, uint8_t* buffer,
                              Cluster n) {
  if (context.window != nullptr && !context.window->holds(n) &&
      context.window->read_in_stream(context, n, buffer)) {
    return;
  }
  read_cluster(context, buffer, n);
}

uint32_t read_ahead_span(const DriveContext& context) {
  // A cluster larger than the window still gives a span of 1, so callers can always ask for at
  // least the cluster itself.
  return context.cluster_bytes == 0
             ? 1
             : std::max<uint32_t>(1, ClusterWindow::kBytes / context.cluster_bytes);
}

void read_ahead(const DriveContext& context, Cluster n, uint32_t run) {
  if (context.window != nullptr) context.window->fill(context, n, run);
}

void write_cluster(const DriveContext& context, const uint8_t* buffer,
                   Cluster n) {
  // The copy is dropped before the transfer, so that even a write that fails partway leaves no old
  // bytes for a later read_cluster to return.
  if (context.window != nullptr) context.window->forget(n, 1);
  int result = context.drives->write(
      context.drive, buffer,
      static_cast<uint32_t>(cluster_first_sector(context, n)),
                                         sectors_per_cluster(context));
  if (result != kTransferOk) report_disk_error("write cluster ", n, result);
}

void report_disk_error(const char* operation, Cluster cluster, int code) {
  VolumeStatus status;
  status.operation = operation;
  status.cluster = cluster;
  status.code = code;
  status.system_error = last_store_error();
  fail_volume(std::move(status));
}

}  // namespace zelk
