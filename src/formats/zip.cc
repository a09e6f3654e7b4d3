// The file is walked from its first byte, so that a candidate whose tail is
// another file's (the end record lost) still shows where it went wrong.

#include "formats/zip.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "formats/inflate_stream.h"

namespace zelk {
namespace {

using Kind = FormatVerdict::Kind;

// The signatures are compared with little-endian reads, so the file bytes 50 4B 03 04 (PK and two
// numbers) come out as 0x04034b50.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint64_t kNoValue32 = 0xFFFFFFFF;
// Inflated bytes per check: far above any real archive one cluster chain
// holds, low enough that a hostile one cannot stall the search.
constexpr uint64_t kInflateBudget = uint64_t{1} << 33;

// A view of the archive with little-endian reads at absolute offsets. The readers do no bounds
// check of their own: a caller establishes the range first, with has() or Walk::need().
struct Bytes {
  std::span<const uint8_t> b;
  bool has(uint64_t at, uint64_t n) const {
    // Subtracting after the first comparison avoids computing at + n, which a huge 64-bit size
    // from the file could wrap. With 100 bytes and at = 40, n may be up to 60.
    return at <= b.size() && n <= b.size() - at;
  }
  uint16_t u16(uint64_t at) const {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  }
  uint32_t u32(uint64_t at) const {
    return static_cast<uint32_t>(u16(at)) |
           (static_cast<uint32_t>(u16(at + 2)) << 16);
  }
  uint64_t u64(uint64_t at) const {
    return u32(at) | (static_cast<uint64_t>(u32(at + 4)) << 32);
  }
  // The view points into the archive's bytes, so it must not outlive them; Member::name is a copy
  // for its own use.
  std::string_view text(uint64_t at, uint64_t n) const {
    return {reinterpret_cast<const char*>(b.data() + at), n};
  }
};

struct Fault {
  Kind kind = Kind::kBroken;
  uint64_t offset = 0;
  std::string why;
};

// One local header and its data, as the walk found them. data_start lies past the name and extra
// field, and end past the data and any data descriptor, which is where the next header is looked
// for.
struct Member {
  uint64_t offset = 0;
  uint64_t data_start = 0;
  uint64_t end = 0;
  uint32_t crc = 0;
  uint64_t csize = 0;
  uint64_t usize = 0;
  std::string name;
  // False when the data was stepped over without a CRC check; central() then leaves the CRC and
  // sizes uncompared too.
  bool checked = true;
};

// Takes the CRC so far and returns it extended by data, so a caller may feed a member in pieces.
// An empty span returns crc unchanged, and 2.5 GiB goes through zlib in three calls.
uint32_t crc_of(std::span<const uint8_t> data, uint32_t crc = 0) {
  // zlib's length is 32 bits wide.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(n)));
    data = data.subspan(n);
  }
  return crc;
}

struct Inflated : Inflation {
  uint32_t crc = 0;
};

// A member's raw deflate data with the CRC-32 of what it gives; that is
// taken from the budget.
Inflated inflate_raw(std::span<const uint8_t> in, uint64_t max_out,
                     uint64_t& budget) {
  Inflated r;
  // Assigning only the base part keeps r.crc, which the callback has been building up during the
  // call; assigning a whole Inflated would overwrite it.
  static_cast<Inflation&>(r) = inflate_stream(
      in, DeflateWrapping::kRaw, std::min(max_out, budget),
      [&](std::span<const uint8_t> piece) { r.crc = crc_of(piece, r.crc); });
  budget -= std::min(budget, r.produced);
  return r;
}

// The ZIP64 extended information of an extra field: each value whose 32-bit
// field holds FFFFFFFFh, in the order usize, csize, offset.
bool zip64_extra(const Bytes& z, uint64_t extra, uint64_t extra_len,
                 uint64_t* const* values, int count) {
  // The caller has already checked that the whole extra field lies within the archive. It is a run
  // of records, each a 2-byte id, a 2-byte length and that many bytes.
  uint64_t p = extra;
  const uint64_t end = extra + extra_len;
  while (p + 4 <= end) {
    const uint16_t id = z.u16(p);
    const uint16_t len = z.u16(p + 2);
    if (p + 4 + len > end) return false;
    if (id == 1) {
      uint64_t q = p + 4;
      for (int i = 0; i < count; ++i) {
        // A value that fitted its 32-bit field takes no room in the record. With usize and offset
        // at FFFFFFFFh and csize at 500, the first 8 bytes are usize, the next 8 are offset, and
        // csize stays 500.
        if (*values[i] != kNoValue32) continue;
        if (q + 8 > p + 4 + len) return false;
        *values[i] = z.u64(q);
        q += 8;
      }
      return true;
    }
    p += 4 + len;
  }
  // Without a ZIP64 record the field is still good, provided no value was waiting for one.
  for (int i = 0; i < count; ++i)
    if (*values[i] == kNoValue32) return false;
  return true;
}

// One pass over one archive. run() steps from member to member through local(), which checks the
// data and gives the next position, then matches the directory entries to those members in
// central(), and closes with end_records(). Each step needs what the earlier ones stored:
// members_, cd_start_ and cd_entries_. The first failure ends the walk and leaves its reason in
// fault_, from which run() makes the verdict. The state is never reset, so a Walk serves for a
// single run().
class Walk {
 public:
  explicit Walk(std::span<const uint8_t> bytes) : z_{bytes} {}

  FormatVerdict run();

 private:
  bool local(uint64_t at, Member& m);
  bool descriptor(Member& m, uint64_t data_end, uint32_t crc, uint64_t size,
                  bool wide);
  bool stored_with_descriptor(Member& m);
  bool central(uint64_t& at);
  bool end_records(uint64_t at);
  // Returns false so that a check can record its fault and leave in one statement.
  bool fail(Kind kind, uint64_t offset, std::string why) {
    fault_ = {kind, offset, std::move(why)};
    return false;
  }
  bool need(uint64_t at, uint64_t n, const char* what) {
    if (z_.has(at, n)) return true;
    return fail(Kind::kTruncated, at, std::string("ZIP ends inside ") + what);
  }
  std::string variant() const;

  Bytes z_;
  Fault fault_;
  std::vector<Member> members_;
  // Where the central directory begins: after the last member and any signing block. The end
  // records must name this same offset.
  uint64_t cd_start_ = 0;
  uint64_t cd_entries_ = 0;
  uint64_t end_ = 0;
  // Shared by all members, so many small ones cannot together inflate more than one large one may.
  uint64_t budget_ = kInflateBudget;
  int unchecked_ = 0;
};

bool Walk::local(uint64_t at, Member& m) {
  if (!need(at, 30, "a local header")) return false;
  const uint16_t flags = z_.u16(at + 6);
  const uint16_t method = z_.u16(at + 8);
  m.offset = at;
  m.crc = z_.u32(at + 14);
  m.csize = z_.u32(at + 18);
  m.usize = z_.u32(at + 22);
  const uint64_t name_len = z_.u16(at + 26);
  const uint64_t extra_len = z_.u16(at + 28);
  if (!need(at + 30, name_len + extra_len, "a local header")) return false;
  m.name = std::string(z_.text(at + 30, name_len));
  m.data_start = at + 30 + name_len + extra_len;
  const bool wide = m.csize == kNoValue32 || m.usize == kNoValue32;
  if (wide) {
    // The local ZIP64 field carries both sizes whenever it is there.
    uint64_t* values[] = {&m.usize, &m.csize};
    // Both are marked as missing even if only one was, so that zip64_extra() reads 16 bytes, usize
    // first. If csize alone held FFFFFFFFh, it would otherwise be given the first 8 bytes, which
    // are usize.
    m.usize = m.csize = kNoValue32;
    if (!zip64_extra(z_, at + 30 + name_len, extra_len, values, 2))
      return fail(Kind::kBroken, at, "ZIP member " + m.name + ": bad ZIP64 sizes");
  }
  // Flag bit 3: the CRC and sizes follow the data in a descriptor, so the header's own values are
  // not relied on to find the member's end.
  const bool streamed = flags & 8;
  const std::string who = "ZIP member " + m.name;
  if ((flags & 1) || (method != 0 && method != 8)) {
    // Encrypted, or a method zlib does not decode: its place is all we know.
    if (streamed)
      return fail(Kind::kUnchecked, at, who + ": encrypted or method " +
                                            std::to_string(method) + ", not checked");
    // The header gives the size, so the walk can step over the data and go on; the count makes the
    // final verdict kUnchecked at best.
    if (!need(m.data_start, m.csize, "a member's data")) return false;
    m.checked = false;
    ++unchecked_;
    m.end = m.data_start + m.csize;
    return true;
  }
  if (method == 0 && streamed) return stored_with_descriptor(m);
  if (method == 0) {
    if (!need(m.data_start, m.csize, "a member's data")) return false;
    const uint32_t crc = crc_of(z_.b.subspan(m.data_start, m.csize));
    if (m.csize != m.usize)
      return fail(Kind::kBroken, at, who + ": stored sizes differ");
    if (crc != m.crc)
      return fail(Kind::kBroken, at, who + ": CRC-32 mismatch (member starts at byte " +
                                         std::to_string(at) + ")");
    m.end = m.data_start + m.csize;
    return true;
  }
  const uint64_t room = z_.b.size() - m.data_start;
  // A streamed member may run to the end of the bytes, since only the deflate stream tells where
  // it stops. Otherwise the input is cut at csize, or at the end of the bytes if that comes first.
  const uint64_t limit = streamed ? room : std::min(room, m.csize);
  const Inflated r = inflate_raw(z_.b.subspan(m.data_start, limit),
                                 streamed ? UINT64_MAX : m.usize, budget_);
  const uint64_t where = m.data_start + r.consumed;
  if (r.broken)
    return fail(Kind::kBroken, where,
                who + ": deflate data broken at byte " + std::to_string(where));
  if (r.too_long) {
    // With the shared budget used up, the excess says nothing certain about the member, so the
    // result is unchecked and not broken.
    if (budget_ == 0)
      return fail(Kind::kUnchecked, where, "ZIP: inflate bound reached");
    return fail(Kind::kBroken, where, who + ": inflates past its size");
  }
  if (!r.ended) {
    // This tells a cut file from a wrong size. With 1000 bytes and data from 900, a csize of 300
    // leaves limit = room = 100 and the file is truncated; a csize of 60 gives limit 60, and the
    // stream overran its own size.
    if (limit == room)
      return fail(Kind::kTruncated, z_.b.size(), "ZIP ends inside " + m.name);
    return fail(Kind::kBroken, where, who + ": deflate data runs past its size");
  }
  if (streamed) return descriptor(m, where, r.crc, r.produced, wide);
  if (r.consumed != m.csize)
    return fail(Kind::kBroken, where, who + ": deflate data ends before its size");
  if (r.produced != m.usize || r.crc != m.crc)
    return fail(Kind::kBroken, at, who + ": CRC-32 mismatch (member starts at byte " +
                                       std::to_string(at) + ")");
  m.end = m.data_start + m.csize;
  return true;
}

// The data descriptor after a streamed member: signature optional, sizes of
// 4 or 8 bytes.
bool Walk::descriptor(Member& m, uint64_t data_end, uint32_t crc,
                      uint64_t size, bool wide) {
  // data_end is where the deflate stream stopped, so this is the true compressed size that the
  // descriptor has to repeat.
  const uint64_t csize = data_end - m.data_start;
  for (int sig = 1; sig >= 0; --sig) {
    // Nothing in the descriptor tells its layout, so all four are tried, those with a signature
    // first and the width the header suggests before the other. The layout whose two sizes match
    // the data is taken.
    for (int width : {wide ? 8 : 4, wide ? 4 : 8}) {
      const uint64_t at = data_end + (sig ? 4 : 0);
      if (!z_.has(at, 4 + 2 * width)) continue;
      if (sig && z_.u32(data_end) != kDescriptorSig) continue;
      const uint64_t c = width == 8 ? z_.u64(at + 4) : z_.u32(at + 4);
      const uint64_t u = width == 8 ? z_.u64(at + 4 + width) : z_.u32(at + 4 + width);
      if (c != csize || u != size) continue;
      // Matching sizes identify the descriptor, so a different CRC here means damaged data and not
      // a missing descriptor.
      if (z_.u32(at) != crc)
        return fail(Kind::kBroken, m.offset,
                    "ZIP member " + m.name + ": CRC-32 mismatch (member starts at byte " +
                        std::to_string(m.offset) + ")");
      m.crc = crc;
      m.csize = csize;
      m.usize = size;
      // With data_end at 1000, a signature and 4-byte sizes, the CRC is at 1004, the sizes at 1008
      // and 1012, and the member ends at 1016.
      m.end = at + 4 + 2 * width;
      return true;
    }
  }
  if (!z_.has(data_end, 16))
    return fail(Kind::kTruncated, data_end, "ZIP ends inside a data descriptor");
  return fail(Kind::kBroken, data_end,
              "ZIP member " + m.name + ": no data descriptor after its data");
}

// A stored member of unknown size ends where a descriptor whose CRC and
// size fit the bytes before it stands.
bool Walk::stored_with_descriptor(Member& m) {
  uint32_t crc = 0;
  uint64_t done = m.data_start;
  for (uint64_t p = m.data_start; z_.has(p, 16); ++p) {
    if (z_.u32(p) != kDescriptorSig) continue;
    // Only the bytes since the last candidate are added, so a signature that occurs by chance
    // within the data does not make the CRC start over.
    crc = crc_of(z_.b.subspan(done, p - done), crc);
    done = p;
    // Stored data has equal sizes, both the distance from the data's start: with data from 100 and
    // a signature at 150, both must be 50, and the member ends at 166.
    const bool sizes_fit = z_.u32(p + 8) == p - m.data_start && z_.u32(p + 12) == p - m.data_start;
    if (sizes_fit && z_.u32(p + 4) == crc) {
      m.crc = crc;
      m.csize = m.usize = p - m.data_start;
      m.end = p + 16;
      return true;
    }
    // The descriptor is there and the bytes before it are not its member's.
    if (sizes_fit && z_.has(p + 16, 4) &&
        (z_.u32(p + 16) == kLocalSig || z_.u32(p + 16) == kCentralSig))
      return fail(Kind::kBroken, m.offset,
                  "ZIP member " + m.name + ": CRC-32 mismatch (member starts at byte " +
                      std::to_string(m.offset) + ")");
  }
  // With the central directory's entry for this member ahead, the bytes
  // are there and wrong, not cut short.
  for (uint64_t p = m.data_start; z_.has(p, 46); ++p)
    if (z_.u32(p) == kCentralSig && z_.u32(p + 42) == m.offset)
      return fail(Kind::kBroken, m.offset,
                  "ZIP member " + m.name + ": no data descriptor fits its data");
  return fail(Kind::kTruncated, z_.b.size(), "ZIP ends inside " + m.name);
}

// Checks one directory entry against the member it points to. The position moves on only on
// success, so a fault is reported at the start of the entry.
bool Walk::central(uint64_t& at) {
  auto bad = [&](const std::string& why) {
    return fail(Kind::kBroken, at, "ZIP central directory: " + why);
  };
  if (!need(at, 46, "the central directory")) return false;
  const uint32_t crc = z_.u32(at + 16);
  uint64_t csize = z_.u32(at + 20);
  uint64_t usize = z_.u32(at + 24);
  const uint64_t name_len = z_.u16(at + 28);
  const uint64_t extra_len = z_.u16(at + 30);
  const uint64_t comment_len = z_.u16(at + 32);
  uint64_t offset = z_.u32(at + 42);
  const uint64_t length = 46 + name_len + extra_len + comment_len;
  if (!need(at, length, "the central directory")) return false;
  uint64_t* values[] = {&usize, &csize, &offset};
  if (!zip64_extra(z_, at + 46 + name_len, extra_len, values, 3))
    return bad("bad ZIP64 field");
  // The walk appends members in file order, so members_ is sorted by offset and can be searched by
  // halving. The offset must be exactly that of a local header.
  const auto it = std::lower_bound(
      members_.begin(), members_.end(), offset,
      [](const Member& m, uint64_t o) { return m.offset < o; });
  if (it == members_.end() || it->offset != offset)
    return bad("no member at byte " + std::to_string(offset));
  if (it->name != z_.text(at + 46, name_len)) return bad("names differ");
  // A streamed member's sizes came from its descriptor.
  if (it->checked && (it->crc != crc || it->csize != csize || it->usize != usize))
    return bad(it->name + ": CRC or sizes differ from its local header");
  ++cd_entries_;
  at += length;
  return true;
}

bool Walk::end_records(uint64_t at) {
  uint64_t end64 = 0;
  if (z_.has(at, 4) && z_.u32(at) == kEnd64Sig) {
    if (!need(at, 56, "the ZIP64 end record")) return false;
    const uint64_t record = z_.u64(at + 4);
    // The record's size leaves out its first 12 bytes, the signature and the size itself. The 56
    // bytes read here therefore mean at least 44, and the step below adds the 12 back.
    if (record < 44 || record > z_.b.size())
      return fail(Kind::kBroken, at, "ZIP64 end record: bad size");
    const uint64_t total = z_.u64(at + 32);
    const uint64_t cd_size = z_.u64(at + 40);
    const uint64_t cd_offset = z_.u64(at + 48);
    if (total != cd_entries_ || cd_offset != cd_start_ || cd_size != at - cd_start_)
      return fail(Kind::kBroken, at, "ZIP64 end record disagrees with the central directory");
    end64 = at;
    at += 12 + record;
    if (!need(at, 20, "the ZIP64 locator")) return false;
    if (z_.u32(at) != kLocator64Sig || z_.u64(at + 8) != end64)
      return fail(Kind::kBroken, at, "ZIP64 locator missing");
    at += 20;
  }
  if (!need(at, 4, "the end record")) return false;
  if (z_.u32(at) != kEndSig)
    return fail(Kind::kBroken, at, "ZIP: no end record after the central directory");
  if (!need(at, 22, "the end record")) return false;
  const uint64_t total = z_.u16(at + 10);
  const uint64_t cd_size = z_.u32(at + 12);
  const uint64_t cd_offset = z_.u32(at + 16);
  // The directory ends where the first end record begins, which is the ZIP64 one if there is one.
  const uint64_t cd_end = end64 ? end64 : at;
  // A count of FFFFh defers to the ZIP64 record, but only if one was read; without it, FFFFh is a
  // plain count of 65535. The offset and size below follow the same rule with FFFFFFFFh.
  if ((total != 0xFFFF || !end64) && total != cd_entries_)
    return fail(Kind::kBroken, at, "ZIP end record: member count disagrees");
  if ((cd_offset != kNoValue32 || !end64) && cd_offset != cd_start_)
    return fail(Kind::kBroken, at, "ZIP end record: central directory offset disagrees");
  if ((cd_size != kNoValue32 || !end64) && cd_size != cd_end - cd_start_)
    return fail(Kind::kBroken, at, "ZIP end record: central directory size disagrees");
  const uint64_t comment = z_.u16(at + 20);
  if (!need(at + 22, comment, "the archive comment")) return false;
  end_ = at + 22 + comment;
  return true;
}

// Names the format from the member names and, for EPUB and OpenDocument, the start of the first
// member's bytes. It also runs after a failure, on the members completed by then, so a damaged
// file can still be named.
std::string Walk::variant() const {
  auto has = [&](std::string_view prefix) {
    return std::any_of(members_.begin(), members_.end(), [&](const Member& m) {
      return std::string_view(m.name).starts_with(prefix);
    });
  };
  if (!members_.empty() && members_[0].name == "mimetype" && members_[0].checked) {
    const Member& m = members_[0];
    // The type is compared as it lies in the file, so it is recognised only when the mimetype
    // member is stored uncompressed.
    const std::string_view type =
        z_.text(m.data_start, std::min<uint64_t>(m.end - m.data_start, 80));
    if (type.starts_with("application/epub+zip")) return "EPUB";
    if (type.starts_with("application/vnd.oasis.opendocument.text")) return "ODT";
    if (type.starts_with("application/vnd.oasis.opendocument.spreadsheet")) return "ODS";
    if (type.starts_with("application/vnd.oasis.opendocument.presentation")) return "ODP";
  }
  if (has("[Content_Types].xml")) {
    if (has("word/")) return "DOCX";
    if (has("xl/")) return "XLSX";
    if (has("ppt/")) return "PPTX";
  }
  if (has("AndroidManifest.xml") && has("classes")) return "APK";
  if (has("META-INF/MANIFEST.MF")) return "JAR";
  return "ZIP";
}

FormatVerdict Walk::run() {
  FormatVerdict v;
  uint64_t at = 0;
  bool ok = true;
  for (;;) {
    if (!need(at, 4, "a header")) {
      ok = false;
      break;
    }
    const uint32_t sig = z_.u32(at);
    if (sig == kLocalSig) {
      Member m;
      if (!(ok = local(at, m))) break;
      at = m.end;
      members_.push_back(std::move(m));
      continue;
    }
    // An APK's signing block stands between the last member and the
    // central directory: its size, pairs, its size again, its magic.
    if (z_.has(at, 32) && sig != kCentralSig && sig != kEndSig && sig != kEnd64Sig) {
      // The size does not count its own first 8 bytes. The smallest, 24, holds just the repeated
      // size and the 16-byte magic: the block takes 32 bytes, with the second size at at + 8 and
      // the magic at at + 16.
      const uint64_t size = z_.u64(at);
      if (size >= 24 && size <= z_.b.size() && z_.has(at + 8, size) &&
          z_.text(at + 8 + size - 16, 16) == "APK Sig Block 42" &&
          z_.u64(at + size - 16) == size) {
        at += 8 + size;
        continue;
      }
    }
    break;
  }
  if (ok) {
    cd_start_ = at;
    while (ok && z_.has(at, 4) && z_.u32(at) == kCentralSig) ok = central(at);
    if (ok && cd_entries_ != members_.size())
      ok = fail(Kind::kBroken, at, "ZIP: " + std::to_string(members_.size() - cd_entries_) +
                                       " members missing from the central directory");
    if (ok && cd_start_ == at && z_.has(at, 4) &&
        z_.u32(at) != kEndSig && z_.u32(at) != kEnd64Sig)
      ok = fail(Kind::kBroken, at, "ZIP: no header at byte " + std::to_string(at));
    if (ok) ok = end_records(at);
  }
  // Zero bytes after the end record are accepted as padding and stay outside format_end; any other
  // byte there is a fault.
  if (ok && end_ < z_.b.size() &&
      std::any_of(z_.b.begin() + end_, z_.b.end(), [](uint8_t c) { return c != 0; }))
    ok = fail(Kind::kBroken, end_, "ZIP: bytes after the end record");
  const std::string name = variant();
  if (!ok) {
    v.kind = fault_.kind;
    // A fault may lie past the bytes, for instance when a ZIP64 record's size carries the position
    // beyond the end before the locator is looked for.
    v.bad_offset = std::min<uint64_t>(fault_.offset, z_.b.size());
    v.text = fault_.why;
    if (name != "ZIP" && v.text.starts_with("ZIP")) v.text.replace(0, 3, name);
    return v;
  }
  v.format_end = end_;
  if (unchecked_) {
    v.kind = Kind::kUnchecked;
    v.text = name + ": " + std::to_string(unchecked_) +
             " members encrypted or compressed by a method not checked";
    return v;
  }
  v.kind = Kind::kProven;
  v.text = name + ": " + std::to_string(members_.size()) +
           (members_.size() == 1 ? " member's CRC holds" : " members' CRCs hold");
  return v;
}

}  // namespace

// A quick test of the start alone: 30 bytes is the fixed part of a local header, the least that
// local() needs.
bool zip_signature(std::span<const uint8_t> head) {
  return head.size() >= 30 && Bytes{head}.u32(0) == kLocalSig;
}

FormatVerdict check_zip(std::span<const uint8_t> bytes) { return Walk(bytes).run(); }

// The extern declaration in zip.h gives this object external linkage; a const at namespace scope
// would otherwise be visible in this source file only.
const FileFormat kZipFormat = {
    "ZIP", "zip docx xlsx pptx odt ods odp epub jar apk", "zip",
    zip_signature, check_zip,
};

}  // namespace zelk
