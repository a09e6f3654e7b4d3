/*
 * Turns a first cluster into the list of clusters that hold a stream, either by counting up or by
 * following entries of the active FAT one at a time. Clusters found before a fault stay in the
 * vector, which lets list_directory show part of a damaged directory.
 */
#include "exfat/cluster_chain.h"

#include "os/byte_order.h"

namespace zelk::exfat {

Fault read_fat_entry(ByteSource& source, const BootRegion& boot,
                     uint32_t cluster, uint32_t& next) {
  uint8_t bytes[4];
  const uint64_t at = boot.fat_entry_offset(cluster);
  if (!source.read(at, bytes, sizeof bytes)) return fault(Error::ReadFailed, at);
  next = load_le32(bytes);
  return {};
}

Fault cluster_chain(ByteSource& source, const BootRegion& boot, uint32_t first,
                    bool no_fat_chain, uint64_t length, uint32_t max_clusters,
                    std::vector<uint32_t>& clusters) {
  clusters.clear();
  const uint64_t cluster_bytes = boot.cluster_bytes();
  // Rounds up: 5000 bytes want 2 clusters of 4096. Length 0 wants none, which gives an empty list
  // for a contiguous stream.
  const uint64_t wanted = (length + cluster_bytes - 1) / cluster_bytes;
  if (!boot.valid_cluster(first)) {
    return fault(Error::ClusterOutOfRange, boot.fat_entry_offset(0));
  }
  if (no_fat_chain) {
    // Counts the clusters from first to the end of the heap: with 100 clusters and first 91, 11
    // remain.
    if (wanted > boot.cluster_count - (first - 2)) {
      return fault(Error::ClusterOutOfRange, boot.cluster_offset(first));
    }
    if (wanted > max_clusters) return fault(Error::DirectoryTooLarge, boot.cluster_offset(first));
    for (uint64_t i = 0; i < wanted; ++i) {
      clusters.push_back(first + static_cast<uint32_t>(i));
    }
    return {};
  }
  uint32_t cluster = first;
  // Every cluster of the volume at most once: more means a loop.
  for (uint64_t steps = 0;; ++steps) {
    if (steps >= boot.cluster_count) {
      return fault(Error::ChainLoop, boot.fat_entry_offset(cluster));
    }
    if (clusters.size() >= max_clusters) {
      return fault(Error::DirectoryTooLarge, boot.fat_entry_offset(cluster));
    }
    clusters.push_back(cluster);
    // Returns before the last wanted cluster's own entry is read, so whatever it links to is not
    // examined.
    if (wanted != 0 && clusters.size() == wanted) return {};
    uint32_t next = 0;
    Fault f = read_fat_entry(source, boot, cluster, next);
    if (!f.ok()) return f;
    if (next == kEndOfChain) {
      if (wanted != 0) return fault(Error::ChainTooShort, boot.fat_entry_offset(cluster));
      return {};
    }
    if (!boot.valid_cluster(next)) {
      return fault(Error::ClusterOutOfRange, boot.fat_entry_offset(cluster));
    }
    cluster = next;
  }
}

}  // namespace zelk::exfat
