/*
 * Turns a list of clusters into FAT links and drafted links back into such a list, and brings a
 * deleted entry back by its first name byte, all in memory.
 */
#include "disk/chain_transaction.h"

namespace zelk {

void apply_chain(DriveContext& context, const ProposedChain& chain) {
  if (chain.clusters.empty()) return;
  // Clusters 5, 6, 9: 5 links to 6, 6 to 9.
  for (size_t k = 0; k + 1 < chain.clusters.size(); ++k) {
    set_fat_entry(context, chain.clusters[k], chain.clusters[k + 1]);
  }
  set_fat_entry(context, chain.clusters.back(), kEndOfChain);
}

void undelete_entry(DirectoryList& list, uint32_t i, uint8_t first) {
  entry_bytes(list, i)[kEntryName] = stored_first_byte(first);
}

ProposedChain drafted_chain(const DriveContext& context, Cluster first) {
  ProposedChain chain;
  chain.clusters.push_back(first);
  // Every further cluster was drafted, so the walk is bounded by the draft.
  Cluster c = first;
  // Without the bound a draft that loops back on itself would never end.
  for (size_t steps = 0; steps <= context.draft.size(); ++steps) {
    const std::optional<Cluster> next = context.draft.find(c);
    if (!next || is_end_of_chain(*next) || *next == kFreeCluster) break;
    chain.clusters.push_back(*next);
    c = *next;
  }
  return chain;
}

}  // namespace zelk
