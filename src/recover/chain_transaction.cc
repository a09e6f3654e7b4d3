/*
 * Links a chain's clusters in the FAT and rewrites the first name byte of a directory entry.
 */
#include "recover/chain_transaction.h"

namespace zelk {

// Clusters 5, 6, 9 store 6 at 5, 9 at 6 and the end mark at 9; an empty chain writes nothing.
void apply_chain(DriveContext& context, const ProposedChain& chain) {
  if (chain.clusters.empty()) return;
  for (size_t k = 0; k + 1 < chain.clusters.size(); ++k) {
    set_fat_entry(context, chain.clusters[k], chain.clusters[k + 1]);
  }
  set_fat_entry(context, chain.clusters.back(), kEndOfChain);
}

void undelete_entry(DirectoryList& list, uint32_t i, uint8_t first) {
  entry_bytes(list, i)[kEntryName] = stored_first_byte(first);
}

}  // namespace zelk
