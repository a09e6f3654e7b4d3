// GZIP checks with zlib's raw inflater, member by member.

#include "formats/gzip.h"

#include <zlib.h>

#include <string>

#include "os/byte_order.h"

namespace zelk {
namespace {

using Kind = FormatVerdict::Kind;

// For kTruncated the why argument is ignored, so callers pass an empty string and give the input's
// size as the offset.
FormatVerdict verdict(Kind kind, uint64_t at, const std::string& why) {
  FormatVerdict v;
  v.kind = kind;
  v.bad_offset = at;
  v.text = kind == Kind::kTruncated
               ? "GZIP data end before the member's CRC-32 and size"
               : "GZIP data broken at byte " + std::to_string(at) + " (" + why + ")";
  return v;
}

// Owns the zlib state so that each early return in member() frees it. Copying is deleted because
// two copies would both call inflateEnd on one state.
class Inflater {
 public:
  // Negative window bits select raw deflate with a 32 KiB window: member() has already parsed the
  // header and checks the trailer itself.
  Inflater() { ready_ = inflateInit2(&z_, -15) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& z() { return z_; }

 private:
  // Zeroed so that zlib uses its default allocators and the first loop pass in member() sees
  // avail_in as 0 and loads input.
  z_stream z_{};
  bool ready_ = false;
};

// One member from pos; on success *next is the byte after its ISIZE.
FormatVerdict member(std::span<const uint8_t> b, uint64_t pos, uint64_t* next) {
  const uint64_t n = b.size();
  const uint64_t start = pos;
  // Lengths are tested as n - pos, which cannot wrap because pos never passes n; pos + length
  // could.
  if (n - pos < 10) return verdict(Kind::kTruncated, n, "");
  if (b[pos] != 0x1F || b[pos + 1] != 0x8B || b[pos + 2] != 8)
    return verdict(Kind::kBroken, pos, "no member header");
  const uint8_t flags = b[pos + 3];
  if (flags & 0xE0) return verdict(Kind::kBroken, pos + 3, "reserved flags set");
  pos += 10;
  // The optional fields must be read in this order, since each one's place depends on those before
  // it. An xlen of 5 moves pos by 7 in total.
  if (flags & 4) {  // FEXTRA
    if (n - pos < 2) return verdict(Kind::kTruncated, n, "");
    const uint64_t xlen = load_le16(&b[pos]);
    pos += 2;
    if (n - pos < xlen) return verdict(Kind::kTruncated, n, "");
    pos += xlen;
  }
  for (uint8_t bit : {uint8_t{8}, uint8_t{16}}) {  // FNAME, FCOMMENT
    if (!(flags & bit)) continue;
    while (pos < n && b[pos] != 0) ++pos;
    if (pos >= n) return verdict(Kind::kTruncated, n, "");
    ++pos;
  }
  if (flags & 2) {  // FHCRC
    if (n - pos < 2) return verdict(Kind::kTruncated, n, "");
    // The sum runs from the member's first byte up to this field, and only its low 16 bits are
    // stored.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), &b[start], static_cast<uInt>(pos - start)));
    if ((crc & 0xFFFF) != load_le16(&b[pos]))
      return verdict(Kind::kBroken, pos, "header CRC");
    pos += 2;
  }
  Inflater inflater;
  if (!inflater.ready()) return verdict(Kind::kUnchecked, pos, "no inflater");
  z_stream& z = inflater.z();
  uint8_t out[32768];
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  const uint64_t data = pos;
  int rc = Z_OK;
  // zlib's avail_in is 32-bit: the input is given in slices.
  uint64_t fed = data;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (fed >= n) return verdict(Kind::kTruncated, n, "");
      const uint64_t slice = std::min<uint64_t>(n - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(&b[fed]);
      z.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END)
      return verdict(Kind::kBroken, fed - z.avail_in, "deflate data do not inflate");
    const uInt produced = static_cast<uInt>(sizeof out - z.avail_out);
    crc = crc32(crc, out, produced);
    total += produced;
  }
  // Input zlib has not taken belongs to the trailer: with fed at 1000 and 8 bytes left over, the
  // trailer starts at 992.
  pos = fed - z.avail_in;
  if (n - pos < 8) return verdict(Kind::kTruncated, n, "");
  if (load_le32(&b[pos]) != static_cast<uint32_t>(crc))
    return verdict(Kind::kBroken, pos, "CRC-32 of the data");
  // The stored size is modulo 2^32, so a member of 4 GiB plus 5 bytes stores 5; the cast cuts
  // total the same way.
  if (load_le32(&b[pos + 4]) != static_cast<uint32_t>(total))
    return verdict(Kind::kBroken, pos + 4, "size of the data");
  *next = pos + 8;
  return FormatVerdict{Kind::kProven, 0, "", 0};
}

}  // namespace

bool gzip_signature(std::span<const uint8_t> head) {
  return head.size() >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 &&
         (head[3] & 0xE0) == 0;
}

// Empty or short input fails the signature test, so a proven verdict has at least one member
// behind it.
FormatVerdict check_gzip(std::span<const uint8_t> b) {
  if (!gzip_signature(b)) return verdict(Kind::kBroken, 0, "no GZIP signature");
  uint64_t pos = 0;
  unsigned members = 0;
  // Each member moves pos forward by at least 18 bytes.
  while (pos < b.size()) {
    // What gzip itself accepts after the last member: zeros.
    if (members > 0 && b[pos] == 0) {
      // With a member ending at 100, zeros up to the end leave pos, and so format_end, at 100; a
      // nonzero byte at 300 is reported as broken at 300.
      uint64_t z = pos;
      while (z < b.size() && b[z] == 0) ++z;
      if (z == b.size()) break;
      return verdict(Kind::kBroken, z, "data after the last member");
    }
    uint64_t next = 0;
    // The whole span is passed, not a subspan, so offsets in a failed verdict already count from
    // the start of the input.
    FormatVerdict m = member(b, pos, &next);
    if (m.kind != Kind::kProven) return m;
    pos = next;
    ++members;
  }
  FormatVerdict v;
  v.kind = Kind::kProven;
  v.format_end = pos;
  v.text = members > 1 ? "GZIP members inflate to their CRC-32 and size"
                       : "GZIP data inflate to their CRC-32 and size";
  return v;
}

const FileFormat kGzipFormat = {"GZIP", "gz tgz", "gz", gzip_signature, check_gzip};

}  // namespace zelk
