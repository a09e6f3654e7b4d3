// The content judge: byte kinds counted in one pass, then percentages of the
// judged bytes against the plain-text and Japanese-text thresholds.

#include "chain/classify.h"

#include <array>
#include <bit>

#include "disk/sector_io.h"
#include "os/shift_jis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {

namespace {

// One bit per property, so that a byte's kinds are read with one look-up.
enum KindBit : uint8_t {
  kPlainBit = 1,
  kKanaBit = 2,
  kLeadBit = 4,
  kExtendedBit = 8,
  kTrailBit = 16,
};

constexpr std::array<uint8_t, 256> make_kinds() {
  std::array<uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    uint8_t kind = 0;
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0x09 && b <= 0x0D) || b == 0x1B) {
      kind = kPlainBit;
    } else if (b >= 0xA0 && b <= 0xDF) {
      kind = kKanaBit;
    } else if (is_sjis_extended_lead_byte(static_cast<uint8_t>(b))) {
      kind = kLeadBit | kExtendedBit;
    } else if (is_sjis_lead_byte(static_cast<uint8_t>(b))) {
      kind = kLeadBit;
    }
    if (is_sjis_trail_byte(static_cast<uint8_t>(b))) kind |= kTrailBit;
    kinds[static_cast<size_t>(b)] = kind;
  }
  return kinds;
}

constexpr std::array<uint8_t, 256> kKinds = make_kinds();

// The kinds of up to 64 bytes, bit j for byte j. "single" is a byte that is
// one step of the walk by itself (plain or kana) unless it is a trail.
struct BlockMasks {
  uint64_t plain = 0;
  uint64_t single = 0;
  uint64_t lead = 0;
  uint64_t extended = 0;
  uint64_t trail = 0;
};

inline BlockMasks scalar_masks(const uint8_t* p, uint32_t count) {
  BlockMasks m;
  for (uint32_t j = 0; j < count; ++j) {
    const uint64_t kind = kKinds[p[j]];
    m.plain |= (kind & kPlainBit) << j;
    m.single |= static_cast<uint64_t>((kind & (kPlainBit | kKanaBit)) != 0)
                << j;
    m.lead |= ((kind >> 2) & 1) << j;
    m.extended |= ((kind >> 3) & 1) << j;
    m.trail |= ((kind >> 4) & 1) << j;
  }
  return m;
}

#if defined(__SSE2__)
// 0FFh for the bytes that count as plain text.
inline __m128i plain_bytes(__m128i v) {
  // Signed compares: bytes 80h and up are negative and match neither range.
  const __m128i printable =
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                       _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)));
  const __m128i space = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)));
  const __m128i escape = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B));
  return _mm_or_si128(_mm_or_si128(printable, space), escape);
}

inline void load_plain(const uint8_t* p, __m128i (&plain)[4]) {
  for (int k = 0; k < 4; ++k) {
    plain[k] = plain_bytes(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
  }
}

inline bool all_plain(const __m128i (&plain)[4]) {
  return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(plain[0], plain[1]),
                                         _mm_and_si128(plain[2], plain[3]))) ==
         0xFFFF;
}

inline __m128i in_range(__m128i v, uint8_t low, uint8_t high) {
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(
      _mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(high - low))),
      offset);
}

inline uint64_t bits(__m128i v, int shift) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v)))
         << shift;
}

// The masks of 64 bytes whose plain mask is known already.
inline BlockMasks vector_masks(const uint8_t* p, uint64_t plain) {
  BlockMasks m;
  m.plain = plain;
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // 81h..F0h holds the lead and kana bytes and nothing else.
    const __m128i high = in_range(v, kSjisLeadFirst, kSjisExtendedLeadLast);
    const __m128i kana = in_range(v, 0xA0, 0xDF);
    const __m128i extended =
        in_range(v, kSjisExtendedLeadFirst, kSjisExtendedLeadLast);
    const __m128i trail =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                         in_range(v, kSjisTrailFirst, kSjisTrailLast));
    m.single |= bits(kana, k);
    m.lead |= bits(_mm_andnot_si128(kana, high), k);
    m.extended |= bits(extended, k);
    m.trail |= bits(trail, k);
  }
  m.single |= plain;
  return m;
}

// 0FFh for the bytes that are "other" wherever they stand, since no trail
// byte is one of them: 00h..08h, 0Eh..1Ah, 1Ch..1Fh, 7Fh, FDh..FFh.
inline __m128i always_other(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_andnot_si128(
      _mm_or_si128(in_range(v, 0x09, 0x0D), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B))),
      in_range(v, 0x00, 0x1F));
  const __m128i rest = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                                    in_range(v, 0xFD, 0xFF));
  return _mm_or_si128(control, rest);
}

// How many such bytes the 512 bytes at p hold.
inline uint32_t always_other_count(const uint8_t* p) {
  __m128i counts = _mm_setzero_si128();
  for (int k = 0; k < 512; k += 16) counts = _mm_sub_epi8(counts, always_other(p + k));
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                               _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Counts kept by the walk. "japanese" is plain, kana and pair bytes
// together, which is what the Japanese share needs.
struct Tally {
  uint64_t plain = 0;
  uint64_t japanese = 0;
  uint64_t extended = 0;
  uint64_t carry = 0;  // 1 when byte 0 of the next block is a pair's trail
};

constexpr uint64_t kEvenBits = 0x5555555555555555u;

// One block of the walk. A step starts a pair where a lead byte has a trail
// after it and is not itself a trail. Such candidates come in runs; inside a
// run the pairs start at the run's first byte and every second one after, so
// the walk's parity is settled by where each run starts, with no loop.
// Returns the pair starts; only the bytes in "valid" are counted.
inline uint64_t take_block(const BlockMasks& m, bool trail_after,
                           uint64_t valid, Tally& tally) {
  const uint64_t candidates =
      m.lead & ((m.trail >> 1) | (static_cast<uint64_t>(trail_after) << 63)) &
      ~tally.carry;
  const uint64_t run_starts = candidates & ~(candidates << 1);
  // Adding a run's lowest bit clears the whole run: the runs that start on
  // an odd byte.
  const uint64_t odd_runs =
      candidates & ~(candidates + (run_starts & ~kEvenBits));
  const uint64_t starts = candidates & (kEvenBits ^ odd_runs);
  const uint64_t trails = (starts << 1) | tally.carry;
  tally.plain +=
      static_cast<uint64_t>(std::popcount(m.plain & ~trails & valid));
  tally.japanese += static_cast<uint64_t>(
      std::popcount((m.single | starts | trails) & valid));
  tally.extended +=
      2 * static_cast<uint64_t>(std::popcount(starts & m.extended & valid));
  tally.carry = starts >> 63;
  return starts;
}

// The walk over the judged bytes; false when the early exit settles code 0.
[[gnu::always_inline]] inline bool walk(const uint8_t* buffer, uint32_t n,
                                        uint32_t buffer_bytes,
                                        uint64_t other_limit, Tally& tally) {
  uint32_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint8_t* block = buffer + i;
#if defined(__SSE2__)
    __m128i plain[4];
    load_plain(block, plain);
    // Text is all plain: no mask is needed where no pair can begin or end.
    if (tally.carry == 0 && all_plain(plain)) {
      const uint32_t run_start = i;
      do {
        i += 64;
        if (n - i < 64) break;
        load_plain(buffer + i, plain);
      } while (all_plain(plain));
      tally.plain += i - run_start;
      tally.japanese += i - run_start;
      if (n - i < 64) break;
      block = buffer + i;
    }
    const BlockMasks masks = vector_masks(
        block, bits(plain[0], 0) | bits(plain[1], 16) | bits(plain[2], 32) |
                   bits(plain[3], 48));
#else
    const BlockMasks masks = scalar_masks(block, 64);
#endif
    // The trail of a lead byte at the block's end is the next byte, which
    // exists unless the block ends the buffer.
    const bool trail_after =
        i + 64 < buffer_bytes && (kKinds[block[64]] & kTrailBit) != 0;
    take_block(masks, trail_after, ~uint64_t{0}, tally);
    // Every byte walked so far that is not counted is "other".
    if (i + 64 - tally.japanese > other_limit) return false;
  }
  if (i < n) {
    // The byte at n joins the masks when the buffer holds it, as the
    // possible trail of the last judged byte; it is not counted itself.
    const uint32_t rest = n - i;
    const uint32_t seen = n < buffer_bytes ? rest + 1 : rest;
    const uint64_t starts = take_block(scalar_masks(buffer + i, seen), false,
                                       (uint64_t{1} << rest) - 1, tally);
    tally.carry = (starts >> (rest - 1)) & 1;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The counting instruction is not in the base instruction set; the same walk
// is built a second time with it.
[[gnu::target("popcnt")]] bool walk_with_popcnt(const uint8_t* buffer,
                                                 uint32_t n,
                                                 uint32_t buffer_bytes,
                                                 uint64_t other_limit,
                                                 Tally& tally) {
  return walk(buffer, n, buffer_bytes, other_limit, tally);
}

bool has_popcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}
#endif

}  // namespace

ClassCode classify_bytes(const uint8_t* buffer, uint32_t n,
                         uint32_t buffer_bytes) {
  if (n > buffer_bytes) n = buffer_bytes;
  if (n == 0) return 0;

  // The bytes walked are n, or n + 1 when a pair overhangs the judged end.
  // Once 100 * other > 2n + 100, the Japanese share is below 98 and so is
  // the plain share: the code is 0 whatever the rest holds.
  const uint64_t other_limit = (2 * static_cast<uint64_t>(n) + 100) / 100;
#if defined(__SSE2__)
  // The walk judges each of these bytes "other", so their count is a lower
  // bound of its count: past the limit the code is 0 already. Counted while
  // the blocks hold some, which text does not.
  {
    uint64_t sure = 0;
    for (uint32_t k = 0; k + 512 <= n; k += 512) {
      const uint32_t block = always_other_count(buffer + k);
      sure += block;
      if (sure > other_limit) return 0;
      if (block == 0) break;
    }
  }
#endif

  Tally tally;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool whole =
      has_popcnt()
          ? walk_with_popcnt(buffer, n, buffer_bytes, other_limit, tally)
          : walk(buffer, n, buffer_bytes, other_limit, tally);
#else
  const bool whole = walk(buffer, n, buffer_bytes, other_limit, tally);
#endif
  if (!whole) return 0;
  // A pair that takes the byte at n counts both bytes.
  const uint64_t plain = tally.plain;
  const uint64_t japanese = tally.japanese + tally.carry;
  const uint64_t extended = tally.extended;

  const uint64_t plain_share = 100 * plain / n;
  const uint64_t japanese_share = 100 * japanese / n;
  const uint64_t extended_share = 100 * extended / n;
  ClassCode code = 0;
  if (plain_share >= 99) code |= PLAIN_TEXT;
  if (japanese_share == 100 || (japanese_share >= 98 && extended_share <= 2)) {
    code |= JAPANESE_TEXT;
  }
  return code;
}

ClassCode read_and_classify(RecoveryContext& context, Cluster cluster,
                            int64_t length) {
  read_cluster(context, context.current_buffer.get(), cluster);
  const uint32_t whole = context.cluster_bytes;
  uint32_t n = 0;
  if (length >= static_cast<int64_t>(whole)) {
    n = whole;
  } else if (length > 0) {
    n = static_cast<uint32_t>(length);
  }
  context.current_class = classify_bytes(context.current_buffer.get(), n, whole);
  return context.current_class;
}

}  // namespace zelk
