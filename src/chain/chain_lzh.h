#pragma once
// The LZH chaining mode: follow an archive's member lengths from header to
// header, and remove foreign clusters again by garbage collection. Also the
// list of clusters linked for one member, its score and its allocation.

#include <cstddef>
#include <cstdint>

#include "disk/drive_context.h"

namespace zelk {

// current_buffer must hold the first cluster. Throws ChainFailure "maybe
// not LZH file" or "reached final cluster" when the chain cannot be built.
void chain_lzh(RecoveryContext& context, uint32_t size, uint16_t first);

// Header field offsets of level-0 and level-1 headers.
inline constexpr uint32_t kLzhHeaderSize = 0;      // bytes after the first two
inline constexpr uint32_t kLzhHeaderChecksum = 1;
inline constexpr uint32_t kLzhMethod = 2;          // "-lh"
inline constexpr uint32_t kLzhCompressedSize = 7;
// A header's size byte must reach past the compressed-size field.
inline constexpr uint8_t kLzhMinimumHeaderSize = 9;
// Room for every header a one-byte size field can describe.
inline constexpr uint32_t kHeaderCopyBytes = 257;
// Fewer archive bytes than this after a member cannot hold another member.
inline constexpr int64_t kLzhSmallestMember = 23;

// One cluster linked for one member (or one split header), in link order.
struct ChainNode {
  ChainNode* next;
  uint16_t cluster;
  uint32_t score;
};

// A list of nodes that releases them when it goes out of scope, so that a
// program end in the middle of a walk leaks nothing.
struct ChainList {
  ChainNode* head = nullptr;
  ChainNode* tail = nullptr;

  ChainList() = default;
  ChainList(const ChainList&) = delete;
  ChainList& operator=(const ChainList&) = delete;
  ~ChainList();
};

// Appends a node; its memory comes from alloc_or_exit.
void append_node(ChainList& list, uint16_t cluster, uint32_t score);

// Links the next free cluster above cur, reads it into current_buffer and
// appends it with its score. 0 (nothing changed) when no cluster is free.
uint16_t extend_chain(RecoveryContext& context, uint16_t cur, ChainList& list);

// The header is read up to its own size byte + 2.
bool header_checksum_ok(const uint8_t* header);

// How unlike compressed data the first n bytes look: high for text and
// regular data, low for evenly spread bytes.
uint32_t cluster_score(const uint8_t* buffer, uint32_t n);

void note_garbage(uint32_t& count);
// Removes count nodes (never the first nor the last) from the list and the
// chain, highest score first; count is 0 afterwards.
void collect_garbage(RecoveryContext& context, ChainList& list,
                     uint32_t& count);
void free_node_list(ChainList& list);

// The "Insufficient Memory" message and status 1 when there is no memory.
void* alloc_or_exit(size_t bytes);

}  // namespace zelk
