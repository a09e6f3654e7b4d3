#pragma once
// What the dialog and the batch say about proof: the format the first look
// recognised, the line before "done." that names the check which proved a
// file (or why it is not proven), and which of the deleted entries that
// claim one first cluster has its data there.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "volume/directory.h"
#include "volume/proposed_chain.h"

namespace zelk {

// After the first look (current_buffer holds the first cluster): the format
// its signature names and the mode that proves it; nothing for a file of
// one cluster or of no known format.
void say_format_seen(RecoveryContext& context, uint32_t size);

// "proven: JPEG decodes to its end" or "not proven: ..."; empty when the
// mode proves nothing (a, t, j, b, m). Modes f and l prove.
std::string proof_line(const ProposedChain& chain);

// Whether the batch skips this proposal of mode `mode`: a proposal of a mode
// that proves (f, l) and did not. The reason goes into reason.
bool batch_refuses(char mode, const ProposedChain& chain, std::string& reason);

// Another deleted entry of the list that claims cluster c (entry i's first
// cluster) and has a better claim to it: one whose data proves there when
// entry i's does not, or else the newer one (it wrote last). -1 when entry
// i's claim stands (also when no claim is better). Reads clusters, writes
// nothing.
// The deleted files of a list by the low word of their first cluster, so
// that a batch over a large directory finds the rivals of each entry
// without reading the whole list again.
class FirstClusterIndex {
 public:
  explicit FirstClusterIndex(const DirectoryList& list);
  std::span<const uint32_t> with_low_word(Cluster c) const;

 private:
  // Sorted by low word, each word's entries in the directory's order: six
  // bytes an entry, for folders of tens of thousands.
  std::vector<uint16_t> low_words_;
  std::vector<uint32_t> entries_;
};

int64_t first_cluster_owner(RecoveryContext& context, const DirectoryList& list,
                            uint32_t i, Cluster c,
                            const FirstClusterIndex* index = nullptr);

}  // namespace zelk

namespace zelk {

struct RankedCluster {
  Cluster cluster = 0;
  // 2: the file proves there in its format; 1: the cluster begins with the
  // signature its extension expects (any format's, for an extension that
  // names none), and the search ran only where two such clusters were to
  // be told apart; 0: neither.
  int rank = 0;
};

// The free clusters a FAT32 entry whose high word was cleared may begin at,
// the best proven first, in today's order among equals; a cluster of zeros
// is never one of them.
std::vector<RankedCluster> ranked_first_clusters(RecoveryContext& context,
                                                 const DirectoryList& list,
                                                 uint32_t i);

}  // namespace zelk
