// A first cluster of a folder is known by its own bytes: "." naming the
// cluster itself, ".." a cluster of the volume, every slot sane. The slot
// checks are the deleted-folder chaining's.

#include "lost/lost_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chain/chain_directory.h"
#include "lost/carve.h"
#include "volume/directory.h"
#include "volume/short_entry.h"
#include "os/byte_order.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// Statuses of an end by a signal (130 for Ctrl-C): the scan keeps what it
// found; any other end goes on out.
bool is_break(const ProgramExit& end) { return end.status >= 128; }

ClusterLook look_at(const uint8_t* bytes, Cluster c, const SlotLimits& limits) {
  if (bytes[0] != '.' || bytes[kDirEntryBytes] != '.') {
    return ClusterLook::kNotDirectory;
  }
  const Cluster up = short_entry_cluster(bytes + kDirEntryBytes, limits.fat_type);
  return look_at_first_cluster(bytes, limits.cluster_bytes, c, up, limits);
}

bool opens_with_dots(const uint8_t* p) {
  return std::memcmp(p, ".          ", 11) == 0 &&
         (p[kEntryAttribute] & kAttributeDirectory) != 0 &&
         std::memcmp(p + kDirEntryBytes, "..         ", 11) == 0;
}

// Sectors of the transfer that open like a folder but are not the cluster
// their "." names in this geometry.
void note_off_grid(const uint8_t* buffer, uint32_t sectors, uint64_t first,
                   Cluster c, const DriveContext& context,
                   const LostScanLimits& limits, LostScan& scan) {
  const uint32_t bps = context.params->bytes_per_sector;
  const uint32_t per_cluster = sectors_per_cluster(context);
  for (uint32_t s = 0; s < sectors && scan.off_grid.size() < limits.most_off_grid;
       ++s) {
    const uint8_t* p = buffer + size_t{s} * bps;
    if (p[0] != '.' || !opens_with_dots(p)) continue;
    // Both words: the old format may have been FAT32 where this is not.
    const Cluster dot = short_entry_cluster(p, FatType::Fat32);
    if (s % per_cluster == 0 && dot == c + s / per_cluster) continue;
    scan.off_grid.push_back({(first + s) * bps, dot});
  }
}

// With a FAT, a cluster that another entry of it links to is a later
// cluster of a chain, and a folder's first cluster never is: only the free
// clusters and the chains' first ones are read. After a format every
// cluster is free.
std::vector<bool> clusters_to_read(const DriveContext& context, Cluster highest) {
  std::vector<bool> linked(size_t{highest} + 1, false);
  for (Cluster c = 2; c <= highest; ++c) {
    const Cluster next = get_fat_entry(context, c);
    if (next >= 2 && next <= highest && next != c) linked[next] = true;
  }
  std::vector<bool> wanted(size_t{highest} + 1, false);
  for (Cluster c = 2; c <= highest; ++c)
    wanted[c] = !linked[c] || cluster_is_free(context, c);
  return wanted;
}

}  // namespace

LostScan scan_for_folders(const DriveContext& context,
                          const LostScanLimits& limits,
                          const LostProgress& progress,
                          const FolderTest* test) {
  LostScan scan;
  const SlotLimits slots =
      test != nullptr ? SlotLimits{highest_cluster_number(context),
                                   context.cluster_bytes, FatType::Fat32, 0}
                      : slot_limits(context);
  const Cluster highest = slots.highest;
  if (highest < 2 || context.cluster_bytes < 2 * kDirEntryBytes) return scan;
  const uint32_t per_transfer =
      std::max<uint32_t>(1, limits.transfer_bytes / context.cluster_bytes);
  const uint32_t sectors = sectors_per_cluster(context);
  std::vector<uint8_t> buffer(size_t{per_transfer} * context.cluster_bytes);
  const Cluster total = highest - 1;
  const std::vector<bool> wanted =
      test != nullptr ? std::vector<bool>(size_t{highest} + 1, true)
                      : clusters_to_read(context, highest);
  for (Cluster c = 2; c <= highest && !scan.full;) {
    if (!wanted[c]) {
      ++c;
      continue;
    }
    uint32_t count = 1;
    while (count < per_transfer && c + count <= highest && wanted[c + count]) ++count;
    const uint64_t sector =
        uint64_t{context.params->first_data_sector} + uint64_t{c - 2} * sectors;
    try {
      int result = context.drives->read(context.drive, buffer.data(),
                                        static_cast<uint32_t>(sector),
                                        count * sectors);
      if (result != kTransferOk) {
        // A bad spot costs only its own clusters.
        for (uint32_t k = 0; k < count; ++k) {
          result = context.drives->read(
              context.drive, buffer.data() + size_t{k} * context.cluster_bytes,
              static_cast<uint32_t>(sector + uint64_t{k} * sectors), sectors);
          if (result != kTransferOk) {
            std::fill_n(buffer.data() + size_t{k} * context.cluster_bytes,
                        context.cluster_bytes, uint8_t{0});
            ++scan.unreadable;
          }
        }
      }
    } catch (const ProgramExit& end) {
      if (!is_break(end)) throw;
      scan.break_status = end.status;
      return scan;
    }
    if (test == nullptr) {
      note_off_grid(buffer.data(), count * sectors, sector, c, context, limits,
                    scan);
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* bytes = buffer.data() + size_t{k} * context.cluster_bytes;
      const ClusterLook look =
          test != nullptr ? test->look(bytes, context.cluster_bytes, c + k)
                          : look_at(bytes, c + k, slots);
      if (look == ClusterLook::kNotDirectory) {
        if (!scan.opening_full &&
            opens_like_file({bytes, context.cluster_bytes})) {
          if (scan.opening.size() < limits.most_opening) {
            scan.opening.push_back(c + k);
          } else {
            scan.opening_full = true;
          }
        }
        const ClusterLook later =
            test != nullptr
                ? test->later(bytes, context.cluster_bytes)
                : look_at_later_cluster(bytes, context.cluster_bytes, slots);
        if (later != ClusterLook::kNotDirectory &&
            scan.later.size() < limits.most_later) {
          scan.later.push_back({c + k, later == ClusterLook::kDirectoryEnd});
        }
        continue;
      }
      if (scan.folders.size() >= limits.most_folders) {
        scan.full = true;
        break;
      }
      scan.folders.push_back(
          {c + k,
           test != nullptr
               ? 0
               : short_entry_cluster(bytes + kDirEntryBytes, slots.fat_type),
           look == ClusterLook::kDirectory});
    }
    c += count;
    scan.clusters_read += count;
    if (progress) progress(c - 2, total, scan.folders.size());
  }
  return scan;
}

}  // namespace zelk
