#pragma once
// The boundary between two clusters: the tail of the last chained cluster
// and the head of a candidate, each as text or as a hex dump.

#include <cstdint>

#include "disk/drive_context.h"

namespace zelk {

// Shows the start of current_buffer (at most length bytes); returns the
// screen lines used.
uint32_t show_cluster_head(RecoveryContext& context, int64_t length);
void show_cluster_tail(RecoveryContext& context);

}  // namespace zelk
