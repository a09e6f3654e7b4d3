/*
 * Runs zlib over one in-memory stream, handing each filled part of a reused 64 KiB buffer to the
 * sink, which must copy what it wants to keep. The flags in the result tell why the loop stopped;
 * with none set, the input ran out before the stream ended. Both counts are updated before the
 * stop tests, so produced includes a piece withheld for passing max_out.
 */
#include "formats/inflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace zelk {

Inflation inflate_stream(std::span<const uint8_t> in, DeflateWrapping wrapping,
                         uint64_t max_out,
                         const std::function<void(std::span<const uint8_t>)>& sink) {
  Inflation r;
  z_stream z{};
  const int init = wrapping == DeflateWrapping::kRaw ? inflateInit2(&z, -15)
                                                     : inflateInit(&z);
  if (init != Z_OK) {
    r.broken = true;
    return r;
  }
  std::vector<uint8_t> out(1 << 16);
  uint64_t fed = 0;
  for (;;) {
    // zlib's avail_in is 32 bits wide: the input goes in slices.
    if (z.avail_in == 0 && fed < in.size()) {
      const uint64_t n = std::min<uint64_t>(in.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const uint64_t got = out.size() - z.avail_out;
    r.produced += got;
    r.consumed = fed - z.avail_in;
    if (r.produced > max_out) {
      r.too_long = true;
      break;
    }
    if (got != 0) sink(std::span<const uint8_t>(out.data(), got));
    if (status == Z_STREAM_END) {
      r.ended = true;
      break;
    }
    // Input may be used up while zlib still holds output, so the loop goes on until a call can
    // make no progress.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && fed == in.size()) break;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      r.broken = true;
      break;
    }
  }
  inflateEnd(&z);
  return r;
}

}  // namespace zelk
