// Linear scans of the FAT image. The bounds come from highest_cluster_number
// so that no entry past the last data cluster is ever read, and the clusters
// of the loaded directory are never offered to a file.

#include "chain/free_clusters.h"

namespace zelk {

namespace {

bool is_free_or_bad(const DriveContext& context, uint32_t n) {
  if (cluster_is_free(context, n)) return true;
  return get_fat_entry(context, n) == kBadCluster &&
         !is_reserved_cluster(context, n);
}

}  // namespace

uint32_t next_free_cluster(const DriveContext& context, uint32_t c) {
  const uint32_t highest = highest_cluster_number(context);
  if (c >= highest) return highest + 1;
  if (context.free_clusters != nullptr) {
    for (uint32_t n = c < 2 ? 2 : c + 1; n <= highest; ++n) {
      if (cluster_is_free(context, n)) return n;
    }
    return highest + 1;
  }
  // The table finds zero entries many at a time; the reserved clusters are
  // few, so they are stepped over one by one.
  for (uint32_t n = c < 2 ? 2 : c + 1; n <= highest; ++n) {
    n = context.fat->next_zero(n);
    if (n > highest) break;
    if (!is_reserved_cluster(context, n) && !drafted_in_use(context, n)) {
      return n;
    }
  }
  return highest + 1;
}

uint32_t next_free_or_bad_cluster(const DriveContext& context, uint32_t c) {
  const uint32_t highest = highest_cluster_number(context);
  for (uint32_t n = c < 2 ? 2 : c + 1; n <= highest && c < highest; ++n) {
    if (is_free_or_bad(context, n)) return n;
  }
  return highest + 1;
}

uint32_t previous_free_cluster(const DriveContext& context, uint32_t c) {
  const uint32_t highest = highest_cluster_number(context);
  uint32_t n = c > highest ? highest + 1 : c;
  while (n > 2) {
    --n;
    if (cluster_is_free(context, n)) return n;
  }
  return 0;
}

uint32_t find_predecessor(const DriveContext& context, uint32_t c) {
  const uint32_t highest = highest_cluster_number(context);
  for (uint32_t n = c > highest ? highest : c; n >= 2; --n) {
    if (get_fat_entry(context, n) == c) return n;
  }
  return 0;
}

}  // namespace zelk
