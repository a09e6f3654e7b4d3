// LZH mode. Each header says how long its member is, so the walk knows where
// the next header must begin; when it is not there, a foreign cluster has
// been linked into the member, and once the header turns up in a later
// cluster the same number of clusters is removed again, those that look
// least like compressed data first.

#include "chain/chain_lzh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "chain/classify.h"
#include "chain/free_clusters.h"
#include "console/format_ring.h"
#include "console/prompts.h"
#include "console/streams.h"
#include "os/byte_order.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

const char kNotLzh[] = "maybe not LZH file";
const char kReachedFinal[] = "reached final cluster";
const char kMethodMark[] = "-lh";

uint32_t header_bytes(const uint8_t* header) {
  return header[kLzhHeaderSize] + 2u;
}

// 64 bits: a damaged size must neither wrap to 0 (the walk would find the
// same header forever) nor make the member end before its header.
int64_t member_length(const uint8_t* header) {
  return static_cast<int64_t>(header_bytes(header)) +
         load_le32(header + kLzhCompressedSize);
}

// A header after the first one belongs to this archive only when it has the
// method mark, a compressed-size field, a valid checksum and a member that
// fits in the archive's bytes still unassigned.
bool is_next_header(const uint8_t* header, int64_t remaining) {
  return header[kLzhHeaderSize] >= kLzhMinimumHeaderSize &&
         std::memcmp(header + kLzhMethod, kMethodMark, 3) == 0 &&
         header_checksum_ok(header) && member_length(header) <= remaining;
}

uint16_t extend_or_exit(RecoveryContext& context, uint16_t cur,
                        ChainList& list) {
  const uint16_t n = extend_chain(context, cur, list);
  if (n == 0) fatal_error(kReachedFinal);
  return n;
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

}  // namespace

ChainList::~ChainList() { free_node_list(*this); }

void append_node(ChainList& list, uint16_t cluster, uint32_t score) {
  ChainNode* node =
      new (alloc_or_exit(sizeof(ChainNode))) ChainNode{nullptr, cluster, score};
  if (list.tail == nullptr) {
    list.head = node;
  } else {
    list.tail->next = node;
  }
  list.tail = node;
}

void free_node_list(ChainList& list) {
  for (ChainNode* node = list.head; node != nullptr;) {
    ChainNode* next = node->next;
    std::free(node);
    node = next;
  }
  list.head = nullptr;
  list.tail = nullptr;
}

void* alloc_or_exit(size_t bytes) {
  void* block = platform().refuse_allocation(bytes)
                    ? nullptr
                    : std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) return block;
  const uintptr_t probe = platform().allocation_probe();
  console << "zelk: Insufficient Memory.(malloc "
          << hex_field(static_cast<uint16_t>(probe & 0xFFFF), 4) << ")\n";
  throw ProgramExit{1};
}

uint16_t extend_chain(RecoveryContext& context, uint16_t cur,
                      ChainList& list) {
  const uint32_t n = next_free_cluster(context, cur);
  if (n > highest_cluster_number(context)) return 0;
  const uint16_t linked = static_cast<uint16_t>(n);
  set_fat_entry(context, cur, linked);
  read_and_classify(context, linked, context.cluster_bytes);
  append_node(list, linked,
              cluster_score(context.current_buffer.get(),
                            context.cluster_bytes));
  return linked;
}

bool header_checksum_ok(const uint8_t* header) {
  const uint32_t end = header_bytes(header);
  uint32_t sum = 0;
  for (uint32_t i = kLzhMethod; i < end; ++i) sum += header[i];
  return static_cast<uint8_t>(sum) == header[kLzhHeaderChecksum];
}

uint32_t cluster_score(const uint8_t* buffer, uint32_t n) {
  // Four tables so that runs of one byte value do not serialise on a single
  // counter.
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][buffer[i]];
    ++counts[1][buffer[i + 1]];
    ++counts[2][buffer[i + 2]];
    ++counts[3][buffer[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][buffer[i]];

  uint64_t squares = 0;
  uint32_t zeros = 0;
  for (int v = 0; v < 256; ++v) {
    const uint64_t c = static_cast<uint64_t>(counts[0][v]) + counts[1][v] +
                       counts[2][v] + counts[3][v];
    squares += c * c;
    if (c == 0) ++zeros;
  }
  const uint64_t length = n;
  const uint64_t variance = (256 * squares - length * length) / 65280;
  return static_cast<uint32_t>(length + variance + 10 * zeros);
}

void note_garbage(uint32_t& count) {
  if (count == 0) {
    console << "garbage cluster found.";
  } else if (count % 32 == 0) {
    console << ".";
  }
  ++count;
}

// Removing the highest score one node at a time is the same as removing the
// top scores at once (ties going to the node nearer the front): no removal
// changes another node's score or order, and every kept node ends up linked
// to the next kept one. Sorting keeps a long member from costing count times
// its length.
void collect_garbage(RecoveryContext& context, ChainList& list,
                     uint32_t& count) {
  if (count == 0) return;
  console << "\ngarbage collection start.";

  // The first node is where the member begins and the last is where the walk
  // goes on: only the nodes between them may go.
  uint32_t length = 0;
  for (ChainNode* node = list.head; node != nullptr; node = node->next) {
    ++length;
  }
  const uint32_t removable = length >= 2 ? length - 2 : 0;
  const uint32_t removals = std::min(count, removable);
  for (uint32_t done = 0; done < removals; ++done) {
    --count;
    if (count % 32 == 0) console << ".";
  }

  if (removals > 0) {
    struct Candidate {
      uint32_t score;
      uint32_t position;
      ChainNode* node;
    };
    std::unique_ptr<Candidate[], FreeDeleter> candidates(static_cast<Candidate*>(
        alloc_or_exit(sizeof(Candidate) * removable)));
    uint32_t position = 0;
    for (ChainNode* node = list.head->next; node != list.tail;
         node = node->next, ++position) {
      candidates[position] = Candidate{node->score, position, node};
    }
    Candidate* begin = candidates.get();
    const auto before = [](const Candidate& a, const Candidate& b) {
      return a.score != b.score ? a.score > b.score : a.position < b.position;
    };
    std::nth_element(begin, begin + removals - 1, begin + removable, before);
    std::sort(begin, begin + removals,
              [](const Candidate& a, const Candidate& b) {
                return a.position < b.position;
              });

    ChainNode* kept = list.head;
    uint32_t next_removal = 0;
    for (ChainNode* node = list.head->next; node != nullptr;) {
      ChainNode* next = node->next;
      if (next_removal < removals && candidates[next_removal].node == node) {
        ++next_removal;
        set_fat_entry(context, node->cluster, kFreeCluster);
        std::free(node);
      } else {
        set_fat_entry(context, kept->cluster, node->cluster);
        kept->next = node;
        kept = node;
      }
      node = next;
    }
    kept->next = nullptr;
    list.tail = kept;
  }

  console << "finished\n";
  count = 0;
}

void chain_lzh(RecoveryContext& context, uint32_t size, uint16_t first) {
  const int64_t cluster_bytes = context.cluster_bytes;
  uint8_t header[kHeaderCopyBytes] = {};

  const uint8_t* start = context.current_buffer.get();
  if (header_bytes(start) > cluster_bytes || !header_checksum_ok(start) ||
      start[kLzhHeaderSize] < kLzhMinimumHeaderSize) {
    fatal_error(kNotLzh);
  }
  std::memcpy(header, start, header_bytes(start));

  int64_t remaining = size;
  uint16_t cur = first;
  // Where the current member's header begins in cur; negative after a header
  // split over two clusters.
  int64_t header_offset = 0;
  uint32_t garbage = 0;
  bool first_member = true;

  while (remaining > 0) {
    int64_t need = member_length(header);
    if (first_member && need > remaining) fatal_error(kNotLzh);
    first_member = false;
    remaining -= need;

    ChainList member;
    append_node(member, cur, 0);  // the first node's score is never used
    while (header_offset + need > cluster_bytes) {
      cur = extend_or_exit(context, cur, member);
      need -= cluster_bytes;
    }
    if (remaining < kLzhSmallestMember) {
      // The bytes after the last member belong to the file too: the chain
      // must reach them.
      if (header_offset + need + remaining > cluster_bytes) {
        cur = extend_or_exit(context, cur, member);
      }
      break;
    }

    header_offset += need;
    const int64_t avail = cluster_bytes - header_offset;
    bool split = false;
    for (;;) {
      const uint8_t* at = context.current_buffer.get() + header_offset;
      if (avail <= 2) {
        std::memcpy(header, at, static_cast<size_t>(avail));
        split = true;
        break;
      }
      const size_t compared = static_cast<size_t>(std::min<int64_t>(avail - 2, 3));
      if (std::memcmp(at + kLzhMethod, kMethodMark, compared) == 0) {
        if (header_bytes(at) > avail) {
          std::memcpy(header, at, static_cast<size_t>(avail));
          split = true;
          break;
        }
        std::memcpy(header, at, header_bytes(at));
        if (is_next_header(header, remaining)) break;
      }
      cur = extend_or_exit(context, cur, member);
      note_garbage(garbage);
    }
    collect_garbage(context, member, garbage);
    free_node_list(member);
    if (!split) continue;

    ChainList border;
    append_node(border, cur, 0);
    console << "LZH header is on the cluster border\n";
    const uint32_t have = static_cast<uint32_t>(avail);
    for (;;) {
      cur = extend_or_exit(context, cur, border);
      const uint8_t* next = context.current_buffer.get();
      // The size byte may itself come from the new cluster, so the end is
      // read anew for every byte.
      bool fits = true;
      for (uint32_t i = have; i < header_bytes(header); ++i) {
        if (i - have >= cluster_bytes) {
          fits = false;
          break;
        }
        header[i] = next[i - have];
      }
      if (fits && is_next_header(header, remaining)) break;
      note_garbage(garbage);
    }
    collect_garbage(context, border, garbage);
    free_node_list(border);
    header_offset -= cluster_bytes;
  }
  set_fat_entry(context, cur, kEndOfChain);
}

}  // namespace zelk
