#pragma once
// One deflate stream inflated by zlib in pieces, for the formats that check
// one (ZIP members, PDF Flate streams): each piece of output goes to a sink
// as it comes, so a caller keeps it, sums its CRC-32 or only counts it.

#include <cstdint>
#include <functional>
#include <span>

namespace zelk {

enum class DeflateWrapping {
  kZlib,  // a two-byte header and an Adler-32 after the data (PDF)
  kRaw,   // the bare deflate data (ZIP)
};

struct Inflation {
  bool ended = false;     // the stream reached its last block
  bool broken = false;    // zlib rejected the data at `consumed`
  bool too_long = false;  // more output than max_out allowed
  uint64_t consumed = 0;  // input bytes zlib took
  uint64_t produced = 0;
};

// Inflates in until the stream ends, breaks, runs out of input or gives
// more than max_out bytes; the piece that passes max_out is not given to
// the sink.
Inflation inflate_stream(std::span<const uint8_t> in, DeflateWrapping wrapping,
                         uint64_t max_out,
                         const std::function<void(std::span<const uint8_t>)>& sink);

}  // namespace zelk
