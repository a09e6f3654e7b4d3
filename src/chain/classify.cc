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

constexpr bool is_trail_byte(uint8_t b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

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

  uint32_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Runs of plain text are counted sixteen bytes at a time; a step always
    // begins at a byte boundary of the walk, so no pair is cut.
    if (n - i >= 64) {
      const uint32_t all = plain_mask(buffer + i) &
                           plain_mask(buffer + i + 16) &
                           plain_mask(buffer + i + 32) &
                           plain_mask(buffer + i + 48);
      if (all == 0xFFFF) {
        plain += 64;
        i += 64;
        continue;
      }
    }
    if (n - i >= 16) {
      const uint32_t run =
          static_cast<uint32_t>(std::countr_zero(~plain_mask(buffer + i)));
      plain += run;
      i += run;
      if (run == 16) continue;
    }
#endif
    const uint8_t b = buffer[i];
    switch (kKinds[b]) {
      case kPlain:
        ++plain;
        ++i;
        continue;
      case kKana:
        ++kana;
        ++i;
        continue;
      case kLead:
      case kLeadExtended:
        // The trail may be the byte after the judged ones, but never one past
        // the buffer: a lead byte at the buffer's end is an "other" byte.
        if (i + 1 < buffer_bytes && is_trail_byte(buffer[i + 1])) {
          pairs += 2;
          if (kKinds[b] == kLeadExtended) extended += 2;
          i += 2;
          continue;
        }
        break;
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
