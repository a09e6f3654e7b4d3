/*
 * Stores drafted links in an open-addressed hash table, one 64-bit word per cluster, and reads a
 * chain back by looking up each cluster's successor until none, an end mark or a free value comes.
 */
#include "volume/chain_draft.h"

namespace zelk {

void ChainDraft::link(Cluster n, Cluster value) {
  // At least half the slots stay empty, so the probe below ends: with 32 links in 64 slots, the
  // next call doubles the table.
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    count_ = 0;
    for (uint64_t slot : old) {
      if (slot != 0) {
        link(static_cast<Cluster>((slot >> 32) - 1), static_cast<Cluster>(slot));
      }
    }
  }
  // The high half holds n + 1, so that zero can mark an empty slot.
  const uint64_t packed = (uint64_t{n + 1} << 32) | value;
  for (size_t at = slot_of(n);; at = (at + 1) & (slots_.size() - 1)) {
    const uint64_t slot = slots_[at];
    if (slot == 0) {
      slots_[at] = packed;
      ++count_;
      return;
    }
    if (static_cast<uint32_t>(slot >> 32) == n + 1) {
      slots_[at] = packed;
      return;
    }
  }
}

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
