#pragma once
// How a chaining mode works in the drive's draft: it begins and ends with
// an empty one, and what it drafted from the first cluster is its
// proposal. Nothing here writes the FAT.

#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// What a mode drafted from first, along the draft over the FAT to the end
// mark: the proposal a mode returns.
ProposedChain drafted_chain(const DriveContext& context, Cluster first);

// A mode's draft: empty when the mode begins, and its links again when it
// ends, however it ends (a proposal returned, a failure, the program's end).
class DraftScope {
 public:
  explicit DraftScope(DriveContext& context) : context_(context) {
    context_.draft.clear();
    context_.draft.messages().clear();
  }
  ~DraftScope() { context_.draft.clear(); }
  DraftScope(const DraftScope&) = delete;
  DraftScope& operator=(const DraftScope&) = delete;

 private:
  DriveContext& context_;
};

}  // namespace zelk
