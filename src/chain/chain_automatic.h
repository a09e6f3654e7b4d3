#pragma once
// The automatic chaining modes a, t, j and b: link the next free clusters
// that the mode accepts until the file's size is covered.

#include <cstdint>

#include "chain/classify.h"
#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

bool mode_accepts(char mode, ClassCode code);
// The chain proposed for a file of size bytes from first; its failure is
// "reached final cluster" when the clusters run out. Mode a reads no
// cluster: it takes the next free ones whatever they hold. Writes nothing.
ProposedChain chain_automatic(RecoveryContext& context, uint32_t size,
                              Cluster first, char mode);

}  // namespace zelk
