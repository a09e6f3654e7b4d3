#pragma once
// The manual chaining dialog: candidates offered one by one at the cluster
// boundary, accepted, stepped, searched, displayed and taken back. Its
// state lives for one file; only the two Settings toggles outlast it.

#include <cstdint>

#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// Size of a typed line's buffer: 127 characters and the NUL.
inline constexpr uint32_t kInputLineBytes = 128;

// The chain the user built, proposed: its chained_bytes is 0 when it covers
// the file; after Quit, or when the chain went past the file's clusters,
// the bytes chained (never 0). The caller has read the first cluster into
// current_buffer with its class. Writes nothing to the FAT.
ProposedChain manual_mode(RecoveryContext& context, uint32_t size,
                          Cluster first);

// A typed line, NUL-terminated, at most 127 characters.
void read_line(char (&buffer)[kInputLineBytes]);
// The text read as hex digits; 0 when it is empty or holds any other
// character. Never wraps: a number beyond 32 bits gives FFFFFFFFh.
uint32_t parse_hex(const char* text);
// The buffers change places (no bytes move); previous_class takes
// current_class.
void swap_cluster_buffers(RecoveryContext& context);
// The Japanese help of the manual mode, then a key.
void show_manual_help(const Settings& settings);

}  // namespace zelk
