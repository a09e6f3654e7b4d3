#pragma once
// The automatic chaining modes a, t, j and b: link the next free clusters
// that the mode accepts until the file's size is covered.

#include <cstdint>

#include "chain/classify.h"
#include "disk/drive_context.h"

namespace zelk {

bool mode_accepts(char mode, ClassCode code);
// Throws ChainFailure "reached final cluster" when the clusters run out.
// Mode a reads no cluster: it links the next free ones whatever they hold.
void chain_automatic(RecoveryContext& context, uint32_t size, Cluster first,
                     char mode);

}  // namespace zelk
