#pragma once
// A chain a chaining mode proposes for a deleted file, and the draft it is
// built in. A mode only reads clusters and links them in the drive's
// ChainDraft, which the mode's own searches see through get_fat_entry (so
// that a cluster it took is no longer free to it) and the FAT table never
// sees. What the mode ends with is a ProposedChain; nothing reaches the
// FAT until apply_chain (recover/chain_transaction.h) is given it. A read-only
// caller (a view of deleted files, a dry run) runs a mode and drops the
// proposal: the volume is as before.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "volume/units.h"

namespace zelk {

// Links over the FAT, for the duration of one mode.
class ChainDraft {
 public:
  void link(Cluster n, Cluster value) { links_[n] = value; }
  // The drafted value of entry n, if the mode set one.
  std::optional<Cluster> find(Cluster n) const {
    if (links_.empty()) return std::nullopt;
    const auto at = links_.find(n);
    if (at == links_.end()) return std::nullopt;
    return at->second;
  }
  bool empty() const { return links_.empty(); }
  size_t size() const { return links_.size(); }
  void clear() { links_.clear(); }

 private:
  std::unordered_map<Cluster, Cluster> links_;
};

struct ProposedChain {
  // The file's clusters in order, the first cluster first; empty when the
  // mode gave up.
  std::vector<Cluster> clusters;
  // Why the mode gave up ("reached final cluster", "maybe not LZH file"),
  // nullptr when it proposes a chain.
  const char* failure = nullptr;
  // Parts the mode could not prove and kept its own choice for (the LZH
  // members whose CRC did not hold); the caller asks before keeping them.
  uint32_t unproven = 0;
  // The bytes the chain covers when it is not the file's size (the manual
  // mode's Quit, or a chain past the size); 0 when it covers the file.
  uint32_t chained_bytes = 0;
  // What proved the chain ("JPEG decodes to its end") or why it is not
  // proven; empty for a mode that checks no file format.
  std::string proof;
  bool proven = false;

  bool proposed() const { return failure == nullptr && !clusters.empty(); }
};

// A proposal of one cluster: a file that fits in its first cluster.
inline ProposedChain single_cluster_chain(Cluster first) {
  ProposedChain chain;
  chain.clusters.push_back(first);
  return chain;
}

// A mode that gave up, for this reason.
inline ProposedChain failed_chain(const char* reason) {
  ProposedChain chain;
  chain.failure = reason;
  return chain;
}

}  // namespace zelk
