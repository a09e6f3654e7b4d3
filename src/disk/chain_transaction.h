#pragma once
// The one place where a recovery changes the allocation: a proposed chain
// linked into the FAT image (every copy is written later, by the entry's
// write-back). The chaining modes never call it; the dialog and the batch
// do, once the user or the batch accepted the proposal.

#include "disk/directory.h"
#include "disk/drive_context.h"
#include "disk/proposed_chain.h"

namespace zelk {

// Links each cluster to the next and the last to the end mark. A proposal
// without clusters changes nothing.
void apply_chain(DriveContext& context, const ProposedChain& chain);

// The entry live again under its first byte `first` (stored by the E5h
// rule). The caller has restored its long-name slots, while it was still
// deleted, and applied its chain.
void undelete_entry(DirectoryList& list, uint32_t i, uint8_t first);

// What a mode drafted from first, along the draft over the FAT to the end
// mark: the proposal a mode returns.
ProposedChain drafted_chain(const DriveContext& context, Cluster first);

// A mode's draft: empty when the mode begins, and again when it ends,
// however it ends (a proposal returned, a failure, the program's end).
class DraftScope {
 public:
  explicit DraftScope(DriveContext& context) : context_(context) {
    context_.draft.clear();
  }
  ~DraftScope() { context_.draft.clear(); }
  DraftScope(const DraftScope&) = delete;
  DraftScope& operator=(const DraftScope&) = delete;

 private:
  DriveContext& context_;
};

}  // namespace zelk
