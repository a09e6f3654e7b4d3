#pragma once
// The LZH chaining mode: follow an archive's member lengths from header to
// header, take foreign clusters out of each member again, and prove each
// member by decoding it and comparing its CRC. Also the score by which
// foreign clusters are judged, and the order in which choices are tried.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain/lzh_header.h"
#include "volume/drive_context.h"
#include "volume/proposed_chain.h"
#include "volume/units.h"

namespace zelk {

// Every cluster number of this mode.
using ChainCluster = Cluster;

// current_buffer must hold the first cluster. The proposal's failure is
// "maybe not LZH file" or "reached final cluster" when the chain cannot be
// built; its unproven count is of the members whose CRC held with none of
// the clusters tried (the chain keeps the walk's own choice for them, and
// each is named in its messages). Writes nothing.
ProposedChain chain_lzh(RecoveryContext& context, uint32_t size,
                        ChainCluster first);

// Fewer archive bytes than this after a member cannot hold another member.
inline constexpr int64_t kLzhSmallestMember = 23;
// Choices of clusters tried for one member before the walk's is kept.
inline constexpr uint32_t kLzhMaxCandidateSets = 1000;
// Bytes read and decoded by the searches of one archive, beyond the first
// try of each member: at least kLzhSearchWork, and kLzhSearchWorkPerByte
// times the archive's size, so that a large archive with a foreign cluster
// in every member is settled as a small one is.
inline constexpr uint64_t kLzhSearchWork = uint64_t{256} << 20;
inline constexpr uint64_t kLzhSearchWorkPerByte = 16;
inline constexpr uint64_t lzh_search_work(uint64_t archive_bytes) {
  return archive_bytes * kLzhSearchWorkPerByte > kLzhSearchWork
             ? archive_bytes * kLzhSearchWorkPerByte
             : kLzhSearchWork;
}

// How unlike compressed data the first n bytes look: high for text and
// regular data, low for evenly spread bytes.
uint32_t cluster_score(const uint8_t* buffer, uint32_t n);

// A foreign cluster found: its message (the first, then every 32nd).
void note_garbage(uint32_t& count, std::vector<ChainMessage>& said);
// The message of the removal of count clusters; count is 0 afterwards.
void report_garbage_collection(uint32_t& count,
                               std::vector<ChainMessage>& said);

// The choices of which `drop` of n clusters to leave out, in the order they
// are tried: the highest scores first (among equal scores the cluster
// nearer the front), then each further choice by the ranks of its scores.
class DropOrder {
 public:
  DropOrder(const uint32_t* scores, uint32_t n, uint32_t drop);
  // The next choice as ascending positions; false when none is left.
  bool next(std::vector<uint32_t>& positions);

 private:
  std::vector<uint32_t> by_rank_;
  std::vector<uint32_t> ranks_;  // the current choice, as ranks
  uint32_t drop_;
  bool started_ = false;
};

// Ends the volume's work (VolumeProblem::kChainMemory) when there is no
// memory.
void* alloc_or_exit(size_t bytes);

}  // namespace zelk
