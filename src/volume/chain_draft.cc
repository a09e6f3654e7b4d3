#include "volume/chain_draft.h"

namespace zelk {

ProposedChain drafted_chain(const DriveContext& context, Cluster first) {
  ProposedChain chain;
  chain.clusters.push_back(first);
  // Every further cluster was drafted, so the walk is bounded by the draft.
  Cluster c = first;
  for (size_t steps = 0; steps <= context.draft.size(); ++steps) {
    const std::optional<Cluster> next = context.draft.find(c);
    if (!next || is_end_of_chain(*next) || *next == kFreeCluster) break;
    chain.clusters.push_back(*next);
    c = *next;
  }
  return chain;
}

}  // namespace zelk
