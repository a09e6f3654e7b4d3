// The content judge: byte kinds counted in one pass, then percentages of the
// judged bytes against the plain-text and Japanese-text thresholds.

#include "chain/classify.h"

#include <algorithm>
#include <array>
#include <bit>

#include "volume/sector_io.h"
#include "os/shift_jis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// How many such bytes the 64 bytes at p hold.
inline uint32_t always_other_count(const uint8_t* p) {
  __m128i counts = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 16) counts = _mm_sub_epi8(counts, always_other(p + k));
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
// Without kVector every block's masks are built byte by byte: the judge
// that the vector ones are tested against.
template <bool kVector = true>
[[gnu::always_inline]] inline bool walk(const uint8_t* buffer, uint32_t n,
                                        uint32_t buffer_bytes,
                                        uint64_t other_limit, Tally& tally) {
  uint32_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint8_t* block = buffer + i;
#if defined(__SSE2__)
    if (!kVector) {
      const BlockMasks masks = scalar_masks(block, 64);
      const bool trail_after =
          i + 64 < buffer_bytes && (kKinds[block[64]] & kTrailBit) != 0;
      take_block(masks, trail_after, ~uint64_t{0}, tally);
      if (i + 64 - tally.japanese > other_limit) return false;
      continue;
    }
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

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 &&
           __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}

// The bytes that are "other" wherever they stand, by their two halves: a
// bit for each high half that has some (0h, 1h, 7h, Fh), set in the low
// half's entry for the low halves that make one with it.
constexpr uint8_t kOtherHigh[16] = {1, 2, 0, 0, 0, 0, 0, 4,
                                    0, 0, 0, 0, 0, 0, 0, 8};
constexpr std::array<uint8_t, 16> make_other_low() {
  std::array<uint8_t, 16> low{};
  for (int l = 0; l < 16; ++l) {
    uint8_t bits = 0;
    if (l <= 0x8 || l >= 0xE) bits |= 1;  // 00h..08h, 0Eh, 0Fh
    if (l != 0xB) bits |= 2;              // 10h..1Ah, 1Ch..1Fh
    if (l == 0xF) bits |= 4;              // 7Fh
    if (l >= 0xD) bits |= 8;              // FDh..FFh
    low[static_cast<size_t>(l)] = bits;
  }
  return low;
}
constexpr std::array<uint8_t, 16> kOtherLow = make_other_low();

// Bit j for each of the 32 bytes at p that is surely "other".
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t other_bits_avx2(
    const uint8_t* p) {
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOtherHigh)));
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOtherLow.data())));
  const __m256i halves = _mm256_set1_epi8(0x0F);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(v, halves));
  const __m256i h = _mm256_shuffle_epi8(
      high, _mm256_and_si256(_mm256_srli_epi16(v, 4), halves));
  const __m256i none =
      _mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

// The early exit of classify_bytes by half-byte look-ups, 32 bytes at a
// time: true when more than limit bytes are surely "other". Counted while
// the blocks hold some, as the SSE2 loop does.
[[gnu::target("avx2,popcnt")]] bool surely_other_avx2(const uint8_t* buffer,
                                                      uint32_t n,
                                                      uint64_t limit) {
  uint64_t sure = 0;
  for (uint32_t k = 0; k + 64 <= n; k += 64) {
    const uint64_t mask =
        other_bits_avx2(buffer + k) |
        static_cast<uint64_t>(other_bits_avx2(buffer + k + 32)) << 32;
    if (mask == 0) break;
    sure += static_cast<uint64_t>(std::popcount(mask));
    if (sure > limit) return true;
  }
  return false;
}
#endif

// The SSE2 early exit: true when more than limit bytes are surely "other".
[[maybe_unused]] inline bool surely_other_sse2(const uint8_t* buffer,
                                               uint32_t n, uint64_t limit) {
#if defined(__SSE2__)
  uint64_t sure = 0;
  for (uint32_t k = 0; k + 64 <= n; k += 64) {
    const uint32_t block = always_other_count(buffer + k);
    sure += block;
    if (sure > limit) return true;
    if (block == 0) break;
  }
#else
  (void)buffer;
  (void)n;
  (void)limit;
#endif
  return false;
}

// UTF-8 text: every byte is plain or in a well-formed multi-byte sequence,
// and one sequence at least is whole. A fault is a byte that can be in no
// sequence (C0h, C1h, F5h-FFh, the control codes), a continuation byte where
// none is due or a missing one, and the second byte that makes a sequence
// overlong, a surrogate or a code point past 10FFFFh. A sequence cut by
// either end of the judged bytes is no fault. No fault is let pass: with
// one in a hundred, Shift-JIS text that is mostly ASCII would pass too.
struct Utf8Masks {
  uint64_t known = 0;  // plain, lead or continuation
  uint64_t plain = 0;
  uint64_t cont = 0;
  uint64_t lead2 = 0;
  uint64_t lead3 = 0;
  uint64_t lead4 = 0;
  uint64_t e0 = 0, ed = 0, f0 = 0, f4 = 0;  // leads that narrow the 2nd byte
  uint64_t low80_9f = 0, low80_8f = 0;
};

enum Utf8Kind : uint8_t {
  kU8Plain = 1,
  kU8Cont = 2,
  kU8Lead2 = 4,
  kU8Lead3 = 8,
  kU8Lead4 = 16,
};

constexpr std::array<uint8_t, 256> make_utf8_kinds() {
  std::array<uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    uint8_t kind = 0;
    if ((kKinds[static_cast<size_t>(b)] & kPlainBit) != 0) kind = kU8Plain;
    else if (b >= 0x80 && b <= 0xBF) kind = kU8Cont;
    else if (b >= 0xC2 && b <= 0xDF) kind = kU8Lead2;
    else if (b >= 0xE0 && b <= 0xEF) kind = kU8Lead3;
    else if (b >= 0xF0 && b <= 0xF4) kind = kU8Lead4;
    kinds[static_cast<size_t>(b)] = kind;
  }
  return kinds;
}

constexpr std::array<uint8_t, 256> kUtf8Kinds = make_utf8_kinds();

inline Utf8Masks scalar_utf8_masks(const uint8_t* p, uint32_t count) {
  Utf8Masks m;
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t b = p[j];
    const uint64_t kind = kUtf8Kinds[b];
    const uint64_t bit = uint64_t{1} << j;
    if (kind != 0) m.known |= bit;
    if (kind & kU8Plain) m.plain |= bit;
    if (kind & kU8Cont) m.cont |= bit;
    if (kind & kU8Lead2) m.lead2 |= bit;
    if (kind & kU8Lead3) m.lead3 |= bit;
    if (kind & kU8Lead4) m.lead4 |= bit;
    if (b == 0xE0) m.e0 |= bit;
    if (b == 0xED) m.ed |= bit;
    if (b == 0xF0) m.f0 |= bit;
    if (b == 0xF4) m.f4 |= bit;
    if (b >= 0x80 && b <= 0x9F) m.low80_9f |= bit;
    if (b >= 0x80 && b <= 0x8F) m.low80_8f |= bit;
  }
  return m;
}

#if defined(__SSE2__)
inline Utf8Masks vector_utf8_masks(const uint8_t* p, uint64_t plain) {
  Utf8Masks m;
  m.plain = plain;
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i cont = in_range(v, 0x80, 0xBF);
    const __m128i lead2 = in_range(v, 0xC2, 0xDF);
    const __m128i lead3 = in_range(v, 0xE0, 0xEF);
    const __m128i lead4 = in_range(v, 0xF0, 0xF4);
    m.cont |= bits(cont, k);
    m.lead2 |= bits(lead2, k);
    m.lead3 |= bits(lead3, k);
    m.lead4 |= bits(lead4, k);
    m.e0 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))), k);
    m.ed |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))), k);
    m.f0 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xF0))), k);
    m.f4 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xF4))), k);
    m.low80_9f |= bits(in_range(v, 0x80, 0x9F), k);
    m.low80_8f |= bits(in_range(v, 0x80, 0x8F), k);
  }
  m.known = m.plain | m.cont | m.lead2 | m.lead3 | m.lead4;
  return m;
}
#endif

// Carried from one block to the next: the continuation bytes still due and
// the narrowing leads that stood in the last byte.
struct Utf8Carry {
  uint64_t due = 0;
  uint64_t e0 = 0, ed = 0, f0 = 0, f4 = 0;
};

inline uint64_t utf8_faults(const Utf8Masks& m, uint64_t valid,
                            Utf8Carry& carry) {
  const uint64_t due = carry.due | (m.lead2 << 1) | (m.lead3 << 1) |
                       (m.lead3 << 2) | (m.lead4 << 1) | (m.lead4 << 2) |
                       (m.lead4 << 3);
  const uint64_t after_e0 = (m.e0 << 1) | carry.e0;
  const uint64_t after_ed = (m.ed << 1) | carry.ed;
  const uint64_t after_f0 = (m.f0 << 1) | carry.f0;
  const uint64_t after_f4 = (m.f4 << 1) | carry.f4;
  const uint64_t bad_second = (after_e0 & m.low80_9f) |
                              (after_ed & m.cont & ~m.low80_9f) |
                              (after_f0 & m.low80_8f) |
                              (after_f4 & m.cont & ~m.low80_8f);
  carry.due = (m.lead2 >> 63) | (m.lead3 >> 63) | (m.lead3 >> 62) |
              ((m.lead3 >> 63) << 1) | (m.lead4 >> 63) | (m.lead4 >> 62) |
              (m.lead4 >> 61) | ((m.lead4 >> 63) << 1) |
              ((m.lead4 >> 62) << 1) | ((m.lead4 >> 63) << 2);
  carry.e0 = m.e0 >> 63;
  carry.ed = m.ed >> 63;
  carry.f0 = m.f0 >> 63;
  carry.f4 = m.f4 >> 63;
  return static_cast<uint64_t>(std::popcount(
      (~m.known | (m.cont ^ due) | bad_second) & valid));
}

// Out of line: the judge of every other cluster keeps the code it had.
[[gnu::noinline]] bool utf8_text(const uint8_t* buffer, uint32_t n) {
  Utf8Carry carry;
  // The tail of a sequence that began before the buffer.
  uint32_t cut = 0;
  while (cut < 3 && cut < n && (kUtf8Kinds[buffer[cut]] & kU8Cont) != 0) ++cut;
  carry.due = (uint64_t{1} << cut) - 1;
  uint64_t leads = 0;
  uint32_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint8_t* block = buffer + i;
#if defined(__SSE2__)
    __m128i plain[4];
    load_plain(block, plain);
    if (carry.due == 0 && all_plain(plain)) continue;
    const Utf8Masks masks = vector_utf8_masks(
        block, bits(plain[0], 0) | bits(plain[1], 16) | bits(plain[2], 32) |
                   bits(plain[3], 48));
#else
    const Utf8Masks masks = scalar_utf8_masks(block, 64);
#endif
    if (utf8_faults(masks, ~uint64_t{0}, carry) != 0) return false;
    leads += static_cast<uint64_t>(
        std::popcount(masks.lead2 | masks.lead3 | masks.lead4));
  }
  bool cut_at_end = carry.due != 0;
  if (i < n) {
    const uint32_t rest = n - i;
    const uint64_t valid = (uint64_t{1} << rest) - 1;
    const Utf8Masks masks = scalar_utf8_masks(buffer + i, rest);
    if (utf8_faults(masks, valid, carry) != 0) return false;
    const uint64_t last_leads = masks.lead2 | masks.lead3 | masks.lead4;
    leads += static_cast<uint64_t>(std::popcount(last_leads));
    const uint64_t reach = (masks.lead2 << 1) | (masks.lead3 << 2) |
                           (masks.lead4 << 3);
    cut_at_end = carry.due != 0 || (reach & ~valid) != 0;
  }
  return leads > (cut_at_end ? 1u : 0u);
}

// Clusters ahead whose first bytes are asked for while one is judged: a
// window seen in place is not in the processor's caches, and binary data
// is settled in its first few hundred bytes.
constexpr Cluster kPrefetchDistance = 4;
constexpr uint32_t kPrefetchBytes = 768;

inline void prefetch_head(const RecoveryContext& context, Cluster cluster,
                          uint32_t cluster_bytes) {
  if (!context.window->holds(cluster)) return;
  const uint8_t* p = context.window->bytes_of(cluster, cluster_bytes);
  if (cluster_bytes < kPrefetchBytes) return;
#if defined(__x86_64__) && defined(__GNUC__)
  for (uint32_t k = 0; k < kPrefetchBytes; k += 64) {
    asm volatile("prefetcht0 %0" : : "m"(p[k]));
  }
#endif
}

}  // namespace

bool judge_available(Judge judge) {
  switch (judge) {
    case Judge::kScalar:
      return true;
    case Judge::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Judge::kAvx2:
#if defined(__x86_64__) && defined(__GNUC__)
      return has_avx2();
#else
      return false;
#endif
  }
  return false;
}

namespace {

Judge best_judge() {
  static const Judge best = judge_available(Judge::kAvx2)   ? Judge::kAvx2
                            : judge_available(Judge::kSse2) ? Judge::kSse2
                                                            : Judge::kScalar;
  return best;
}

}  // namespace

ClassCode classify_bytes(const uint8_t* buffer, uint32_t n,
                         uint32_t buffer_bytes) {
  return classify_bytes_by(best_judge(), buffer, n, buffer_bytes);
}

ClassCode classify_bytes_by(Judge judge, const uint8_t* buffer, uint32_t n,
                            uint32_t buffer_bytes) {
  if (n > buffer_bytes) n = buffer_bytes;
  if (n == 0) return 0;
  if (!judge_available(judge)) judge = Judge::kScalar;

  // The bytes walked are n, or n + 1 when a pair overhangs the judged end.
  // Once 100 * other > 2n + 100, the Japanese share is below 98 and so is
  // the plain share: the code is 0 whatever the rest holds.
  const uint64_t other_limit = (2 * static_cast<uint64_t>(n) + 100) / 100;
  // The walk judges each byte that is "other" wherever it stands so, and
  // their count is a lower bound of its count: past the limit the code is 0
  // already. Counted while the blocks hold some, which text does not.
  // Binary data passes the limit after about 700 bytes: counted in small
  // blocks, it stops near there.
  Tally tally;
  bool whole = true;
  switch (judge) {
    case Judge::kScalar:
      whole = walk<false>(buffer, n, buffer_bytes, other_limit, tally);
      break;
    case Judge::kAvx2:
#if defined(__x86_64__) && defined(__GNUC__)
      if (surely_other_avx2(buffer, n, other_limit)) return 0;
      whole = walk_with_popcnt(buffer, n, buffer_bytes, other_limit, tally);
#endif
      break;
    case Judge::kSse2:
      if (surely_other_sse2(buffer, n, other_limit)) return 0;
#if defined(__x86_64__) && defined(__GNUC__)
      whole = has_popcnt()
                  ? walk_with_popcnt(buffer, n, buffer_bytes, other_limit, tally)
                  : walk(buffer, n, buffer_bytes, other_limit, tally);
#else
      whole = walk(buffer, n, buffer_bytes, other_limit, tally);
#endif
      break;
  }
  // Multi-byte UTF-8 is mostly "other" to the Shift-JIS walk.
  if (!whole) return utf8_text(buffer, n) ? UTF8_TEXT : 0;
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
  if ((code & PLAIN_TEXT) == 0 && utf8_text(buffer, n)) code |= UTF8_TEXT;
  return code;
}

namespace {

uint32_t judged_bytes(uint32_t whole, int64_t length) {
  if (length >= static_cast<int64_t>(whole)) return whole;
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

}  // namespace

bool judge_in_place(RecoveryContext& context, Cluster cluster, int64_t length,
                    ClassCode& code) {
  const uint32_t whole = context.cluster_bytes;
  if (context.window == nullptr || !context.window->holds(cluster)) {
    code = read_and_classify(context, cluster, length, false);
    return true;
  }
  prefetch_head(context, cluster + kPrefetchDistance, whole);
  code = classify_bytes(context.window->bytes_of(cluster, whole),
                        judged_bytes(whole, length), whole);
  if (context.window->faulted()) return false;
  context.window->judged(cluster, whole);
  context.current_class = code;
  return true;
}

ClassCode read_and_classify(RecoveryContext& context, Cluster cluster,
                            int64_t length, bool keep) {
  const uint32_t whole = context.cluster_bytes;
  const uint32_t n = judged_bytes(whole, length);
  // Judged where the read-ahead holds it, when no one reads it after.
  if (!keep && context.window != nullptr && context.window->holds(cluster)) {
    prefetch_head(context, cluster + kPrefetchDistance, whole);
    const ClassCode code =
        classify_bytes(context.window->bytes_of(cluster, whole), n, whole);
    // Else a page of it could not be read: judged again from a transfer,
    // which names the fault.
    if (!context.window->faulted()) {
      context.current_class = code;
      return code;
    }
  }
  read_cluster(context, context.current_buffer.get(), cluster);
  context.current_class = classify_bytes(context.current_buffer.get(), n, whole);
  return context.current_class;
}

}  // namespace zelk
