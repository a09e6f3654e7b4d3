#pragma once
// Cluster content classification: plain text, Shift-JIS Japanese text,
// UTF-8 text or binary, judged from byte kinds counted in one pass.

#include <cstdint>

#include "volume/drive_context.h"

namespace zelk {

using ClassCode = uint16_t;
inline constexpr ClassCode PLAIN_TEXT = 1;
inline constexpr ClassCode JAPANESE_TEXT = 2;
// Set only where PLAIN_TEXT is not: multi-byte UTF-8 sequences make the
// difference, so ASCII keeps the code it always had.
inline constexpr ClassCode UTF8_TEXT = 4;

// Judges the first n bytes of a buffer of buffer_bytes bytes (a lead byte's
// trail may be the byte at n, but never a byte past the buffer).
ClassCode classify_bytes(const uint8_t* buffer, uint32_t n,
                         uint32_t buffer_bytes);
// The ways of judging that classify_bytes picks from, the best the
// processor runs: byte by byte, SSE2, and AVX2 look-ups for the early exit.
// Each gives the same code for every input.
enum class Judge { kScalar, kSse2, kAvx2 };
bool judge_available(Judge judge);
// classify_bytes by one way (byte by byte where it is not available).
ClassCode classify_bytes_by(Judge judge, const uint8_t* buffer, uint32_t n,
                            uint32_t buffer_bytes);
// Reads the cluster into current_buffer, judges at most length bytes of it
// (none when length <= 0) and stores the code in current_class. Without
// keep, a cluster the read-ahead holds is judged there and current_buffer
// is left as it was.
ClassCode read_and_classify(RecoveryContext& context, Cluster cluster,
                            int64_t length, bool keep = true);
// read_and_classify without keep, for a cluster the read-ahead holds seen
// in place: false when a page of the window could not be read, and then
// nothing judged from the window holds (see ClusterWindow::intact).
bool judge_in_place(RecoveryContext& context, Cluster cluster, int64_t length,
                    ClassCode& code);

}  // namespace zelk
