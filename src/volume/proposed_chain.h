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
#include <vector>

#include "volume/units.h"

namespace zelk {

// What a mode has to tell as it searches, as values; the dialog words them
// (dialog/volume_messages.h) in the order given.
enum class ChainSaid {
  kSearchStopped,     // name: an LZH member; count: the choices tried
  kHeaderOnBorder,    // an LZH header goes on in a later cluster
  kCrcMismatch,       // name: an LZH member kept unproven
  kGarbageFound,      // the first foreign cluster of a run
  kGarbageMore,       // every 32nd further one
  kGarbageCollected,  // count: the foreign clusters of the run taken out
  kFormatLine,        // name: a line of the format mode, told as it is
};

struct ChainMessage {
  ChainSaid what;
  uint32_t count = 0;
  std::string name;  // bytes from the disk
};

// Links over the FAT, for the duration of one mode, and what the mode has
// said meanwhile.
class ChainDraft {
 public:
  void link(Cluster n, Cluster value);
  // The drafted value of entry n, if the mode set one.
  std::optional<Cluster> find(Cluster n) const {
    if (count_ == 0) return std::nullopt;
    for (size_t at = slot_of(n);; at = (at + 1) & (slots_.size() - 1)) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      if (static_cast<uint32_t>(slot >> 32) == n + 1) {
        return static_cast<Cluster>(slot);
      }
    }
  }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

  // The proposal takes them; a mode cut short by the program's end leaves
  // them here, for the dialog to tell before that end.
  std::vector<ChainMessage>& messages() { return messages_; }

 private:
  // Open addressing over 8-byte slots (entry + 1, value; 0 is empty; the
  // entries are cluster numbers, below 2^28): a
  // mode of a 1 GiB file drafts 262,144 links, which a node map holds in
  // ten times the bytes.
  size_t slot_of(Cluster n) const {
    return static_cast<size_t>((uint64_t{n} * 0x9E3779B97F4A7C15u) >> 32) &
           (slots_.size() - 1);
  }
  std::vector<uint64_t> slots_;
  size_t count_ = 0;
  std::vector<ChainMessage> messages_;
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
  // What the mode said as it searched, for the dialog to tell.
  std::vector<ChainMessage> messages;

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
