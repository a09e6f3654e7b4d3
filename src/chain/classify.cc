// The content judge: byte kinds counted in one pass, then percentages of the
// judged bytes against the plain-text and Japanese-text thresholds.

#include "chain/classify.h"

#include <array>
#include <bit>

#include "disk/sector_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {

namespace {

enum ByteKind : uint8_t { kPlain, kKana, kLead, kLeadExtended, kOther };

constexpr std::array<uint8_t, 256> make_kinds() {
  std::array<uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    ByteKind kind = kOther;
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0x09 && b <= 0x0D) || b == 0x1B) {
      kind = kPlain;
    } else if (b >= 0xA0 && b <= 0xDF) {
      kind = kKana;
    } else if (b >= 0x81 && b <= 0x9F) {
      kind = kLead;
    } else if (b >= 0xE0 && b <= 0xF0) {
      kind = kLeadExtended;
    }
    kinds[static_cast<size_t>(b)] = kind;
  }
  return kinds;
}

constexpr std::array<uint8_t, 256> kKinds = make_kinds();

constexpr std::array<bool, 256> make_trails() {
  std::array<bool, 256> trails{};
  for (int b = 0x40; b <= 0xFC; ++b) trails[static_cast<size_t>(b)] = b != 0x7F;
  return trails;
}

constexpr std::array<bool, 256> kTrail = make_trails();

#if defined(__SSE2__)
// Bit i set when byte i of the 16 counts as plain text.
inline uint32_t plain_mask(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compares: bytes 80h and up are negative and match neither range.
  const __m128i printable =
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                       _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)));
  const __m128i space = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)));
  const __m128i escape = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B));
  return static_cast<uint32_t>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(printable, space), escape)));
}

inline __m128i in_range(__m128i v, uint8_t low, uint8_t high) {
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(
      _mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(high - low))),
      offset);
}

// Eight whole pairs at p (a lead at every even place, a valid trail at every
// odd one): adds their bytes and returns true.
inline bool take_eight_pairs(const uint8_t* p, uint64_t& pairs,
                             uint64_t& extended) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high_lead = in_range(v, 0xE0, 0xF0);
  const auto leads = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(in_range(v, 0x81, 0x9F), high_lead)));
  const auto trails = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)), in_range(v, 0x40, 0xFC))));
  if ((leads & 0x5555) != 0x5555 || (trails & 0xAAAA) != 0xAAAA) return false;
  pairs += 16;
  extended += 2 * static_cast<uint64_t>(std::popcount(
                      static_cast<uint32_t>(_mm_movemask_epi8(high_lead)) &
                      0x5555u));
  return true;
}
#endif

#if defined(__SSE2__)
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

}  // namespace

ClassCode classify_bytes(const uint8_t* buffer, uint32_t n,
                         uint32_t buffer_bytes) {
  if (n > buffer_bytes) n = buffer_bytes;
  if (n == 0) return 0;

  uint64_t plain = 0, kana = 0, pairs = 0, extended = 0, other = 0;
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

  uint32_t i = 0;
  while (i < n) {
    const uint8_t b = buffer[i];
    switch (kKinds[b]) {
      case kPlain:
#if defined(__SSE2__)
        // Runs of plain text are counted sixteen bytes at a time. A run
        // starts where a step of the walk starts, so no pair is cut.
        if (n - i >= 16) {
          while (n - i >= 64 &&
                 (plain_mask(buffer + i) & plain_mask(buffer + i + 16) &
                  plain_mask(buffer + i + 32) &
                  plain_mask(buffer + i + 48)) == 0xFFFF) {
            plain += 64;
            i += 64;
          }
          while (n - i >= 16) {
            const uint32_t run = static_cast<uint32_t>(
                std::countr_zero(~plain_mask(buffer + i)));
            plain += run;
            i += run;
            if (run < 16) break;
          }
          continue;
        }
#endif
        ++plain;
        ++i;
        continue;
      case kKana:
        ++kana;
        ++i;
        continue;
      case kLead:
      case kLeadExtended: {
        // The trail may be the byte after the judged ones, but never one past
        // the buffer: a lead byte at the buffer's end is an "other" byte.
        // Pairs come in runs in Japanese text: eight at a time where they
        // fill sixteen bytes, then one by one.
#if defined(__SSE2__)
        while (n - i >= 16 && take_eight_pairs(buffer + i, pairs, extended)) {
          i += 16;
        }
        if (i >= n) continue;
#endif
        uint8_t kind = kKinds[buffer[i]];
        if (kind != kLead && kind != kLeadExtended) continue;
        while (i + 1 < buffer_bytes && kTrail[buffer[i + 1]]) {
          pairs += 2;
          extended += kind == kLeadExtended ? 2 : 0;
          i += 2;
          if (i >= n) break;
          kind = kKinds[buffer[i]];
          if (kind != kLead && kind != kLeadExtended) break;
        }
        if (i >= n || (kind != kLead && kind != kLeadExtended)) continue;
        break;
      }
      default:
        break;
    }
    ++i;
    if (++other > other_limit) return 0;
  }

  const uint64_t plain_share = 100 * plain / n;
  const uint64_t japanese_share = 100 * (plain + kana + pairs) / n;
  const uint64_t extended_share = 100 * extended / n;
  ClassCode code = 0;
  if (plain_share >= 99) code |= PLAIN_TEXT;
  if (japanese_share == 100 || (japanese_share >= 98 && extended_share <= 2)) {
    code |= JAPANESE_TEXT;
  }
  return code;
}

ClassCode read_and_classify(RecoveryContext& context, uint16_t cluster,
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
