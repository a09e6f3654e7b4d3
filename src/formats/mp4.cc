// Samples are checked where the sample tables put them, so a foreign
// cluster inside mdat shows at the first sample whose NAL units stop
// adding up.

#include "formats/mp4.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

using Kind = FormatVerdict::Kind;

// Samples of all tracks together; a real file one chain holds has far fewer.
constexpr uint64_t kMaxSamples = uint64_t{1} << 24;

// The array reference accepts only a four-character literal plus its terminator, so a name of
// another length does not compile. The first character lands in the top byte, as u32() reads it
// from the file: "moov" becomes 0x6d6f6f76.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Big-endian reads over the whole file. The readers check no bounds, so a caller first proves the
// range with has() or with the limits of a box that box() accepted.
struct Bytes {
  std::span<const uint8_t> b;
  bool has(uint64_t at, uint64_t n) const {
    // Subtracting keeps a huge `n` from wrapping: in 100 bytes, at 90 with n = 2^64 - 50 would add
    // up to 40 and pass.
    return at <= b.size() && n <= b.size() - at;
  }
  uint32_t u8(uint64_t at) const { return b[at]; }
  uint32_t u16(uint64_t at) const { return (b[at] << 8) | b[at + 1]; }
  uint32_t u24(uint64_t at) const { return (u16(at) << 8) | b[at + 2]; }
  uint32_t u32(uint64_t at) const { return (u16(at) << 16) | u16(at + 2); }
  uint64_t u64(uint64_t at) const {
    return (static_cast<uint64_t>(u32(at)) << 32) | u32(at + 4);
  }
};

// All offsets count from the start of the file. After box() returns true, start < body <= end <=
// limit holds, so the bytes from body to end can be read without has().
struct Box {
  uint32_t type = 0;
  uint64_t start = 0;
  uint64_t body = 0;  // after the header
  uint64_t end = 0;
};

struct Fault {
  Kind kind = Kind::kBroken;
  uint64_t offset = 0;
  std::string why;
};

std::string type_name(uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(type >> (24 - 8 * i));
  return s;
}

enum class Codec { kOther, kAvc, kHevc };

struct Track {
  Codec codec = Codec::kOther;
  int length_size = 4;
  std::optional<Box> stsz, stz2, stco, co64, stsc;
};

// run() walks the top-level boxes first, filling top_ and mdats_, then descends into moov: track()
// gathers one track's tables, samples() joins them into offsets and sizes, and sample() tests each
// result against mdats_. Faults are collected rather than returned, so checking can go on after
// one. The counters and lists are not reset, so an object serves for a single run().
class Check {
 public:
  explicit Check(std::span<const uint8_t> b) : z_{b} {}
  FormatVerdict run();

 private:
  // A box at `at` within [at, limit): kBroken/kTruncated when it cannot be.
  bool box(uint64_t at, uint64_t limit, bool top, Box& out);
  // The lowest offset wins whatever the order of discovery. A cut mdat depends on this: box()
  // faults at its start and it stays out of mdats_, so its samples fault too, but at higher
  // offsets, and the verdict remains kTruncated.
  void fault(Kind kind, uint64_t offset, std::string why) {
    // The first fault in the file is the one that counts.
    if (!fault_ || offset < fault_->offset ||
        (offset == fault_->offset && kind == Kind::kBroken))
      fault_ = Fault{kind, offset, std::move(why)};
  }
  bool children(const Box& parent, uint64_t skip, std::vector<Box>& out);
  std::optional<Box> child(const Box& parent, uint32_t type, uint64_t skip = 0);
  void track(const Box& trak);
  void sample_entry(const Box& stsd, Track& t);
  void samples(const Track& t, const Box& stbl);
  void sample(const Track& t, uint64_t offset, uint64_t size);
  void nal_walk_without_moov(const Box& mdat);

  Bytes z_;
  std::optional<Fault> fault_;
  std::vector<Box> top_;
  // Filled before any track is read, so moov may stand before or after the mdat it describes.
  std::vector<std::pair<uint64_t, uint64_t>> mdats_;  // payload ranges
  // Stays at or below kMaxSamples, which lets samples() subtract it from that limit without
  // wrapping.
  uint64_t samples_ = 0;
  int tracks_ = 0;
  // Tracks whose samples get the NAL walk; the count only affects the wording of a proven verdict.
  int nal_tracks_ = 0;
};

bool Check::box(uint64_t at, uint64_t limit, bool top, Box& out) {
  if (!z_.has(at, 8) || at + 8 > limit) {
    // Past the file's end the header was cut off; otherwise the bytes exist but belong to
    // something outside the parent.
    if (at + 8 > z_.b.size())
      fault(Kind::kTruncated, at, "MP4 ends inside a box header");
    else
      fault(Kind::kBroken, at, "MP4: a box header crosses its parent's end");
    return false;
  }
  out.start = at;
  out.type = z_.u32(at + 4);
  // The type is tested before the size, so bytes that are no box at all are reported as such and
  // not as a box of an odd size.
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = static_cast<uint8_t>(out.type >> (8 * i));
    if (c < 0x20 || c > 0x7e) {
      fault(Kind::kBroken, at, "MP4: no box at byte " + std::to_string(at));
      return false;
    }
  }
  uint64_t size = z_.u32(at);
  out.body = at + 8;
  // A size of 1 means that the real one follows the type in 8 bytes. has() looks only at the
  // file's end, but a header that crosses the parent's end still fails below, as the size must be
  // at least 16 and fit in limit - at.
  if (size == 1) {
    if (!z_.has(at, 16)) {
      fault(Kind::kTruncated, at, "MP4 ends inside a box header");
      return false;
    }
    size = z_.u64(at + 8);
    out.body = at + 16;
  } else if (size == 0) {
    // Only the last top-level box may run to the end of the file.
    size = top ? z_.b.size() - at : limit - at;
  }
  // A box no smaller than its header keeps body <= end and makes the loops over boxes move
  // forward.
  if (size < out.body - at) {
    fault(Kind::kBroken, at, "MP4: box " + type_name(out.type) + " too small");
    return false;
  }
  // Comparing with limit - at keeps a 64-bit size from wrapping at + size. A top-level box that is
  // too long was cut by the file's end; a child that is too long contradicts its parent, so it is
  // broken.
  if (size > limit - at) {
    if (limit == z_.b.size() && top)
      fault(Kind::kTruncated, at, "MP4 ends inside box " + type_name(out.type));
    else
      fault(Kind::kBroken, at, "MP4: box " + type_name(out.type) + " crosses its parent's end");
    return false;
  }
  out.end = at + size;
  return true;
}

// Lists the boxes that tile the parent's body after its own `skip` bytes of fields. It stops with
// false at the first that does not fit, once box() has recorded the fault, and `out` keeps those
// before it. A `skip` beyond the parent's end gives false without a fault, which leaves the report
// to the caller.
bool Check::children(const Box& parent, uint64_t skip, std::vector<Box>& out) {
  uint64_t at = parent.body + skip;
  if (at > parent.end) return false;
  while (at < parent.end) {
    Box b;
    if (!box(at, parent.end, false, b)) return false;
    out.push_back(b);
    at = b.end;
  }
  return true;
}

// The first match wins. The whole parent has to tile, so a malformed sibling gives nullopt even
// when the wanted box came before it.
std::optional<Box> Check::child(const Box& parent, uint32_t type, uint64_t skip) {
  std::vector<Box> kids;
  if (!children(parent, skip, kids)) return std::nullopt;
  for (const Box& b : kids)
    if (b.type == type) return b;
  return std::nullopt;
}

// Reads the first entry only. A type other than the four video ones leaves the codec at kOther,
// and then sample() checks just the place of each sample.
void Check::sample_entry(const Box& stsd, Track& t) {
  // stsd: version and flags, an entry count, then the entries.
  const auto entry = [&]() -> std::optional<Box> {
    if (!z_.has(stsd.body, 8) || stsd.body + 8 > stsd.end) return std::nullopt;
    Box b;
    if (!box(stsd.body + 8, stsd.end, false, b)) return std::nullopt;
    return b;
  }();
  if (!entry) return;
  const uint32_t type = entry->type;
  uint32_t config = 0;
  if (type == fourcc("avc1") || type == fourcc("avc3")) {
    t.codec = Codec::kAvc;
    config = fourcc("avcC");
  } else if (type == fourcc("hvc1") || type == fourcc("hev1")) {
    t.codec = Codec::kHevc;
    config = fourcc("hvcC");
  } else {
    return;
  }
  // A visual sample entry's own fields take 78 bytes before its boxes.
  const auto c = child(*entry, config, 78);
  // The byte that holds the length size lies 4 bytes into avcC and 21 into hvcC. When it cannot be
  // reached, the codec goes back to kOther, so that sample() does not split data with a guessed
  // prefix length.
  const uint64_t at = c ? c->body + (t.codec == Codec::kAvc ? 4 : 21) : 0;
  if (!c || at >= c->end) {
    fault(Kind::kBroken, entry->start, "MP4: " + type_name(type) + " without its configuration");
    t.codec = Codec::kOther;
    return;
  }
  // The low two bits store the size minus one: 0xff gives 4, 0xfc gives 1, and 0xfe gives 3, which
  // is refused.
  t.length_size = static_cast<int>(z_.u8(at) & 3) + 1;
  if (t.length_size == 3) {
    fault(Kind::kBroken, c->start, "MP4: NAL length size 3");
    t.codec = Codec::kOther;
  }
}

// A missing level makes each later lookup nullopt, so one test of stbl covers the chain. samples()
// runs after the loop over the children, which makes the order of the tables irrelevant; a
// repeated table replaces the earlier one.
void Check::track(const Box& trak) {
  ++tracks_;
  const auto mdia = child(trak, fourcc("mdia"));
  const auto minf = mdia ? child(*mdia, fourcc("minf")) : std::nullopt;
  const auto stbl = minf ? child(*minf, fourcc("stbl")) : std::nullopt;
  if (!stbl) {
    fault(Kind::kBroken, trak.start, "MP4: track without a sample table");
    return;
  }
  std::vector<Box> kids;
  if (!children(*stbl, 0, kids)) return;
  Track t;
  for (const Box& b : kids) {
    if (b.type == fourcc("stsd")) sample_entry(b, t);
    if (b.type == fourcc("stsz")) t.stsz = b;
    if (b.type == fourcc("stz2")) t.stz2 = b;
    if (b.type == fourcc("stco")) t.stco = b;
    if (b.type == fourcc("co64")) t.co64 = b;
    if (b.type == fourcc("stsc")) t.stsc = b;
  }
  if (t.codec != Codec::kOther) ++nal_tracks_;
  samples(t, *stbl);
}

// Joins three tables: sizes by sample, samples per chunk from stsc, and chunk starts from stco or
// co64. Inside a chunk samples lie back to back, so each offset is the chunk's start plus the
// sizes before it. Every count is held against its box or the file before it is used as an index,
// and faults in the tables are placed at the start of stbl.
void Check::samples(const Track& t, const Box& stbl) {
  auto bad = [&](const std::string& why) { fault(Kind::kBroken, stbl.start, "MP4: " + why); };
  // Sizes: stsz (one size for all, or one each) or stz2 (4, 8 or 16 bits).
  uint64_t count = 0, fixed = 0, field = 32, table = 0;
  if (t.stsz && z_.has(t.stsz->body, 12) && t.stsz->body + 12 <= t.stsz->end) {
    fixed = z_.u32(t.stsz->body + 4);
    count = z_.u32(t.stsz->body + 8);
    table = t.stsz->body + 12;
  } else if (t.stz2 && t.stz2->body + 12 <= t.stz2->end) {
    field = z_.u8(t.stz2->body + 7);
    count = z_.u32(t.stz2->body + 8);
    table = t.stz2->body + 12;
    if (field != 4 && field != 8 && field != 16) return bad("bad stz2 field size");
  } else {
    return bad("no sample sizes");
  }
  const uint64_t table_end = t.stsz ? t.stsz->end : t.stz2->end;
  // Counted in bits because stz2 can pack two sizes in a byte: 10 bytes of 4-bit fields hold 20
  // samples.
  if (fixed == 0 && count > (table_end - table) * 8 / field) return bad("sample sizes beyond stsz");
  // One size for all has no table to bound the count, so the file does: at 1000 bytes each, a file
  // of 50000 bytes allows 50 samples.
  if (fixed && count > z_.b.size() / fixed) return bad("samples larger than the file");
  if (count > kMaxSamples - samples_) return bad("too many samples");
  auto size_of = [&](uint64_t i) -> uint64_t {
    if (fixed) return fixed;
    if (field == 32) return z_.u32(table + 4 * i);
    if (field == 16) return z_.u16(table + 2 * i);
    if (field == 8) return z_.u8(table + i);
    // The high half comes first: samples 6 and 7 share byte 3, with 6 in its upper four bits.
    const uint32_t byte = z_.u8(table + i / 2);
    return i % 2 ? byte & 15 : byte >> 4;
  };
  const Box* chunks = t.stco ? &*t.stco : t.co64 ? &*t.co64 : nullptr;
  if (!chunks || chunks->body + 8 > chunks->end || !t.stsc || t.stsc->body + 8 > t.stsc->end)
    return bad("no chunk offsets or sample-to-chunk table");
  const int width = t.stco ? 4 : 8;
  const uint64_t chunk_count = z_.u32(chunks->body + 4);
  if (chunk_count > (chunks->end - chunks->body - 8) / width) return bad("chunk offsets beyond stco");
  const uint64_t runs = z_.u32(t.stsc->body + 4);
  if (runs > (t.stsc->end - t.stsc->body - 8) / 12) return bad("stsc entries beyond its box");
  uint64_t sample_index = 0, last_chunk = 0;
  // Each 12-byte entry starts a run of chunks that lasts until the next entry's first chunk, or to
  // the final chunk. With 5 chunks and entries (1, 3 samples) and (4, 2 samples), chunks 1 to 3
  // hold 3 each and chunks 4 and 5 hold 2, 13 in all.
  for (uint64_t r = 0; r < runs && sample_index < count; ++r) {
    const uint64_t e = t.stsc->body + 8 + 12 * r;
    const uint64_t first = z_.u32(e);
    const uint64_t per_chunk = z_.u32(e + 4);
    const uint64_t next = r + 1 < runs ? z_.u32(e + 12) : chunk_count + 1;
    // Chunk numbers start at 1, so a first of 0 would make c - 1 wrap. Rising runs within
    // chunk_count keep each offset read inside the chunk table.
    if (first == 0 || next <= first || next > chunk_count + 1) return bad("bad stsc");
    for (uint64_t c = first; c < next && sample_index < count; ++c) {
      const uint64_t o = chunks->body + 8 + width * (c - 1);
      uint64_t offset = width == 4 ? z_.u32(o) : z_.u64(o);
      if (per_chunk && sample_index < count) last_chunk = c;
      for (uint64_t k = 0; k < per_chunk && sample_index < count; ++k) {
        const uint64_t size = size_of(sample_index++);
        sample(t, offset, size);
        if (size > UINT64_MAX - offset) return bad("sample beyond any mdat");
        offset += size;
      }
    }
  }
  if (sample_index < count) bad("samples that no chunk holds");
  // Tables that disagree: chunk offsets that no sample fills.
  if (last_chunk < chunk_count) bad("chunks that hold no sample");
  samples_ += count;
}

void Check::sample(const Track& t, uint64_t offset, uint64_t size) {
  // The offset is compared first, so m.second - offset cannot wrap. A sample has to lie in one
  // mdat as a whole; two neighbouring ones do not count together.
  const bool inside = std::any_of(mdats_.begin(), mdats_.end(), [&](const auto& m) {
    return offset >= m.first && offset <= m.second && size <= m.second - offset;
  });
  if (!inside) {
    fault(Kind::kBroken, std::min<uint64_t>(offset, z_.b.size()),
          "MP4: sample at byte " + std::to_string(offset) + " lies outside mdat");
    return;
  }
  if (t.codec == Codec::kOther) return;
  // Past the bytes (a truncated mdat) the walk says nothing.
  if (!z_.has(offset, size)) return;
  const uint64_t end = offset + size;
  // Each step reads a length prefix and jumps over that unit. A 30-byte sample at 1000 with 4-byte
  // prefixes and lengths 10 and 12 goes from 1000 to 1014 to 1030, its exact end. An empty sample
  // passes without a step.
  for (uint64_t p = offset; p < end;) {
    if (end - p < static_cast<uint64_t>(t.length_size) + 1) {
      fault(Kind::kBroken, p, "MP4: NAL units overrun the sample at byte " + std::to_string(offset));
      return;
    }
    uint64_t len = 0;
    for (int i = 0; i < t.length_size; ++i) len = (len << 8) | z_.u8(p + i);
    const uint64_t nal = p + t.length_size;
    const uint8_t header = static_cast<uint8_t>(z_.u8(nal));
    // The forbidden bit; HEVC's two-byte header also has a temporal id
    // plus one that is never 0.
    const bool header_ok =
        len > 0 && (header & 0x80) == 0 &&
        (t.codec != Codec::kHevc || (len >= 2 && (z_.u8(nal + 1) & 7) != 0));
    if (!header_ok || len > end - nal) {
      fault(Kind::kBroken, p, "MP4: sample at byte " + std::to_string(offset) +
                                  ": NAL units do not add up at byte " + std::to_string(p));
      return;
    }
    p = nal + len;
  }
}

// When moov is lost (a candidate whose tail is foreign), the commonest
// video, H.264 with 4-byte lengths, still shows where mdat stops being one.
void Check::nal_walk_without_moov(const Box& mdat) {
  uint64_t p = mdat.body;
  const uint64_t end = std::min<uint64_t>(mdat.end, z_.b.size());
  int units = 0;
  // Five bytes are the prefix and the first byte of the unit, the least the tests below read.
  while (p + 5 <= end) {
    const uint64_t len = z_.u32(p);
    if (len == 0 || (z_.u8(p + 4) & 0x80) || len > end - p - 4) break;
    p += 4 + len;
    ++units;
  }
  // Without a single matching unit the mdat may hold something other than this kind of video, so
  // nothing is said about it. A rest shorter than 5 bytes is not reported either.
  if (units >= 1 && p + 5 <= end)
    fault(Kind::kBroken, p, "MP4: mdat's NAL units stop adding up at byte " + std::to_string(p));
}

FormatVerdict Check::run() {
  FormatVerdict v;
  std::string variant = "MP4";
  for (uint64_t at = 0; at < z_.b.size();) {
    Box b;
    if (!box(at, z_.b.size(), true, b)) break;
    top_.push_back(b);
    // Only boxes that fit the file get here, so each range can be read to its end.
    if (b.type == fourcc("mdat")) mdats_.emplace_back(b.body, b.end);
    if (b.type == fourcc("ftyp") && z_.has(b.body, 4) && b.body + 4 <= b.end) {
      const uint32_t brand = z_.u32(b.body);
      if (brand == fourcc("qt  ")) variant = "MOV";
      // The shift drops the fourth character, so brands such as "3gp4" and "3gp5" both match.
      if ((brand >> 8) == (fourcc("3gp ") >> 8) || (brand >> 8) == (fourcc("3g2 ") >> 8))
        variant = "3GP";
    }
    at = b.end;
  }
  const auto moov = std::find_if(top_.begin(), top_.end(),
                                 [](const Box& b) { return b.type == fourcc("moov"); });
  if (moov != top_.end()) {
    std::vector<Box> kids;
    if (children(*moov, 0, kids))
      for (const Box& b : kids)
        if (b.type == fourcc("trak")) track(b);
    if (tracks_ == 0) fault(Kind::kBroken, moov->start, "MP4: moov without tracks");
  } else {
    if (!mdats_.empty()) nal_walk_without_moov(*std::find_if(top_.begin(), top_.end(), [](const Box& b) {
      return b.type == fourcc("mdat");
    }));
    // Offset 0 would beat any other fault, so this is used only when the walks found no more
    // precise place.
    if (!fault_) fault(Kind::kBroken, 0, "MP4 without moov");
  }
  if (fault_) {
    v.kind = fault_->kind;
    v.bad_offset = std::min<uint64_t>(fault_->offset, z_.b.size());
    v.text = fault_->why;
    // Swaps the leading "MP4:" or "MP4" for the variant by cutting at the first space, so every
    // fault text has to begin with that word.
    if (variant != "MP4") v.text = variant + ": " + v.text.substr(v.text.find(' ') + 1);
    return v;
  }
  v.kind = Kind::kProven;
  // With no fault the top-level loop ran up to the last byte, so the format ends where the file
  // does.
  v.format_end = z_.b.size();
  v.text = variant + ": boxes tile the file, " + std::to_string(samples_) + " samples of " +
           std::to_string(tracks_) + (tracks_ == 1 ? " track" : " tracks") + " inside mdat" +
           (nal_tracks_ ? ", NAL units add up" : "");
  return v;
}

}  // namespace

bool mp4_signature(std::span<const uint8_t> head) {
  if (head.size() < 12) return false;
  const Bytes z{head};
  const uint32_t type = z.u32(4);
  const uint32_t size = z.u32(0);
  // The first box has to be ftyp with room for its header and a brand; the upper bound turns away
  // data that merely has these four letters in place.
  if (type == fourcc("ftyp")) return size >= 12 && size <= 4096;
  // Old QuickTime files begin with another box.
  return (type == fourcc("moov") || type == fourcc("mdat") || type == fourcc("wide")) &&
         size >= 8;
}

FormatVerdict check_mp4(std::span<const uint8_t> bytes) { return Check(bytes).run(); }

// A const at namespace scope is local to its file by default; the extern declaration in the header
// makes this one visible to others.
const FileFormat kMp4Format = {"MP4", "mp4 m4v m4a mov qt 3gp 3g2", "mp4", mp4_signature,
                               check_mp4};

}  // namespace zelk
