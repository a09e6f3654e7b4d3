// Member proof through liblhasa's raw decoders. The header is read from the
// source first; the decoder then pulls the data through a callback that
// never serves more than the header's compressed size.

#include "chain/lzh_member_check.h"

#include <lha_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "chain/lzh_header.h"
#include "os/byte_order.h"

namespace zelk {

namespace {

// Directories are members without data.
constexpr char kDirectoryMethod[] = "-lhd-";
// Stored data is its own decoding: only its CRC is computed.
constexpr char kStoredMethods[][6] = {"-lh0-", "-lz4-"};
constexpr size_t kOutputChunk = 1 << 16;
// A decoder that gives the whole original size from the right bytes has
// read them all, but for what an archiver may pad at the end. Wrong bytes
// put it out of step: it ends far from the data's end, which rules a
// choice out even where its CRC-16 would match by chance.
constexpr uint64_t kUnreadSlack = 16;

struct DataFeed {
  LzhByteSource* source;
  uint64_t left;
  uint64_t read = 0;
};

size_t feed_decoder(void* buffer, size_t n, void* user) {
  auto* feed = static_cast<DataFeed*>(user);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, feed->left));
  const size_t got = feed->source->read(static_cast<uint8_t*>(buffer), want);
  feed->left -= got;
  feed->read += got;
  return got;
}

struct DecoderFree {
  void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

bool read_exactly(LzhByteSource& source, uint8_t* buffer, size_t n) {
  return source.read(buffer, n) == n;
}

class MemorySource : public LzhByteSource {
 public:
  MemorySource(const uint8_t* bytes, size_t n) : bytes_(bytes), left_(n) {}
  size_t read(uint8_t* buffer, size_t n) override {
    const size_t got = std::min(n, left_);
    if (got != 0) std::memcpy(buffer, bytes_, got);
    bytes_ += got;
    left_ -= got;
    return got;
  }

 private:
  const uint8_t* bytes_;
  size_t left_;
};

}  // namespace

LzhCheck check_lzh_member(LzhByteSource& member, uint64_t limit) {
  LzhCheck check;
  std::vector<uint8_t> bytes(kLzhHeaderPrefix);
  if (!read_exactly(member, bytes.data(), bytes.size())) return check;
  const uint32_t length = lzh_header_length(bytes.data(), bytes.size());
  if (length < kLzhHeaderPrefix) return check;
  bytes.resize(length);
  if (!read_exactly(member, bytes.data() + kLzhHeaderPrefix,
                    length - kLzhHeaderPrefix)) {
    return check;
  }
  LzhHeader header;
  if (parse_lzh_header(bytes.data(), bytes.size(), header) !=
      LzhParse::kValid) {
    return check;
  }
  check.work = length;

  // Level 1 keeps its extended headers in front of the data, counted in
  // the compressed size.
  uint64_t data_bytes = header.packed_bytes;
  for (uint32_t next = header.first_extension; next != 0;) {
    if (next < 3 || next > data_bytes) return check;
    bytes.resize(next);
    if (!read_exactly(member, bytes.data(), next)) return check;
    data_bytes -= next;
    check.work += next;
    next = load_le16(bytes.data() + next - 2);
  }

  if (std::memcmp(header.method, kDirectoryMethod, 5) == 0) {
    check.crc_holds = data_bytes == 0 && header.original_bytes == 0;
    return check;
  }
  for (const char* stored : kStoredMethods) {
    if (std::memcmp(header.method, stored, 5) != 0) continue;
    if (data_bytes != header.original_bytes) return check;
    std::vector<uint8_t> chunk(kOutputChunk);
    uint16_t crc = 0;
    uint64_t left = std::min<uint64_t>(data_bytes, limit);
    check.cut_short = left < data_bytes;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      const size_t got = member.read(chunk.data(), want);
      crc = lzh_crc16(chunk.data(), got, crc);
      check.work += got;
      left -= got;
      if (got < want) return check;
    }
    check.crc_holds = !check.cut_short && crc == header.data_crc;
    return check;
  }
  LHADecoderType* type = lha_decoder_for_name(header.method);
  if (type == nullptr) return check;
  DataFeed feed{&member, data_bytes};
  std::unique_ptr<LHADecoder, DecoderFree> decoder(
      lha_decoder_new(type, feed_decoder, &feed, header.original_bytes));
  if (decoder == nullptr) return check;

  std::vector<uint8_t> out(kOutputChunk);
  uint64_t decoded = 0;
  for (;;) {
    if (decoded >= limit) {
      check.cut_short = decoded < header.original_bytes;
      break;
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(out.size(), limit - decoded));
    const size_t got = lha_decoder_read(decoder.get(), out.data(), want);
    if (got == 0) break;
    decoded += got;
  }
  check.work += feed.read + decoded;
  check.crc_holds = !check.cut_short && decoded == header.original_bytes &&
                    feed.left <= kUnreadSlack &&
                    lha_decoder_get_crc(decoder.get()) == header.data_crc;
  return check;
}

LzhCheck check_lzh_member(const uint8_t* member, size_t n, uint64_t limit) {
  MemorySource source(member, n);
  return check_lzh_member(source, limit);
}

}  // namespace zelk
