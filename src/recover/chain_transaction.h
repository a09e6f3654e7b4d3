#pragma once
// The one place where a recovery changes the allocation: a proposed chain
// linked into the FAT image (every copy is written later, by the entry's
// write-back). The chaining modes never call it; the dialog and the batch
// do, once the user or the batch accepted the proposal.

#include "volume/directory.h"
#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// Links each cluster to the next and the last to the end mark. A proposal
// without clusters changes nothing.
void apply_chain(DriveContext& context, const ProposedChain& chain);

// The entry live again under its first byte `first` (stored by the E5h
// rule). The caller has restored its long-name slots, while it was still
// deleted, and applied its chain.
void undelete_entry(DirectoryList& list, uint32_t i, uint8_t first);

}  // namespace zelk
