#pragma once
// Searches of the FAT image for free clusters and for a cluster's
// predecessor. No search reads an entry above highest_cluster_number, and
// none offers a cluster of the loaded directory.

#include <cstdint>

#include "volume/drive_context.h"

namespace zelk {

// highest_cluster_number + 1 when there is none.
uint32_t next_free_cluster(const DriveContext& context, uint32_t c);
uint32_t next_free_or_bad_cluster(const DriveContext& context, uint32_t c);
// How many adjacent clusters from c on, c itself counted and at most most,
// the step (next_free_cluster or next_free_or_bad_cluster) visits in turn:
// the run a scan reads in one transfer.
template <typename Step>
uint32_t adjacent_run(const DriveContext& context, uint32_t c, uint32_t most,
                      Step step) {
  uint32_t count = 1;
  while (count < most && step(context, c + count - 1) == c + count) ++count;
  return count;
}
// 0 when there is none.
uint32_t previous_free_cluster(const DriveContext& context, uint32_t c);
uint32_t find_predecessor(const DriveContext& context, uint32_t c);

}  // namespace zelk
