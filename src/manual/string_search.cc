#include "manual/string_search.h"

#include <cstring>

#include "chain/free_clusters.h"
#include "console/settings.h"
#include "console/streams.h"
#include "volume/sector_io.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zelk {
namespace {
constexpr uint8_t kEscapeKey = 0x1B;
// Asking the terminal for a waiting key costs more than reading a small
// cluster: the search looks at the first cluster and then once per this
// many bytes read, a fraction of a millisecond from the page cache.
constexpr uint32_t kBytesBetweenKeyLooks = 256 * 1024;

// Each scan looks at the starts from i on, a block at a time, for places
// where both the first and the last byte of the text match, and compares
// only those in full. It leaves i at the first start it did not look at.

bool scan_bytes(const uint8_t* buffer, const uint8_t* needle, size_t n,
                size_t starts, size_t& i) {
  for (; i < starts; ++i) {
    if (buffer[i] == needle[0] && buffer[i + n - 1] == needle[n - 1] &&
        std::memcmp(buffer + i + 1, needle + 1, n - 2) == 0) {
      return true;
    }
  }
  return false;
}

// The candidates of one block, bit k for the start at p + k.
bool compare_candidates(const uint8_t* p, const uint8_t* needle, size_t n,
                        uint64_t mask) {
  while (mask != 0) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(mask));
    if (std::memcmp(p + bit + 1, needle + 1, n - 2) == 0) return true;
    mask &= mask - 1;
  }
  return false;
}

#ifdef __SSE2__
bool scan_sse2(const uint8_t* buffer, const uint8_t* needle, size_t n,
               size_t starts, size_t& i) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle[n - 1]));
  auto matches = [&](const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
  };
  for (; i + 32 <= starts; i += 32) {
    const uint8_t* p = buffer + i;
    if (compare_candidates(p, needle, n, matches(p) | (matches(p + 16) << 16)))
      return true;
  }
  return false;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Twice the width where the processor has it; the base instruction set
// stops at SSE2, so this scan is built for AVX2 on its own.
[[gnu::target("avx2")]] bool scan_avx2(const uint8_t* buffer,
                                       const uint8_t* needle, size_t n,
                                       size_t starts, size_t& i) {
  // No lambda here: it would be built without the target's instructions.
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[n - 1]));
  for (; i + 64 <= starts; i += 64) {
    const uint8_t* p = buffer + i;
    uint64_t mask = 0;
    for (size_t half = 0; half < 64; half += 32) {
      const __m256i a =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + half));
      const __m256i b = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(p + half + n - 1));
      const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(
          _mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                           _mm256_cmpeq_epi8(b, last))));
      mask |= static_cast<uint64_t>(bits) << half;
    }
    if (compare_candidates(p, needle, n, mask)) return true;
  }
  return false;
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

bool find_text_in_buffer(const uint8_t* buffer, const char* text,
                         uint32_t length) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > length) return false;
  const auto* needle = reinterpret_cast<const uint8_t*>(text);
  if (n == 1) return std::memchr(buffer, needle[0], length) != nullptr;

  // The wide scans leave fewer starts than their block to the narrower.
  const size_t starts = length - n + 1;
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2() && scan_avx2(buffer, needle, n, starts, i)) return true;
#endif
#ifdef __SSE2__
  if (scan_sse2(buffer, needle, n, starts, i)) return true;
#endif
  return scan_bytes(buffer, needle, n, starts, i);
}

void unescape_search_text(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    ++in;
    if (*in == '\0') break;
    if (*in == 'n') *out++ = '\n';
    if (*in == '\\') *out++ = '\\';
  }
  *out = '\0';
}

Cluster search_forward(RecoveryContext& context, const char* text,
                       Cluster start) {
  auto step = [&](uint32_t c) {
    return settings_of(context).ignore_skip_cluster != 0
               ? next_free_or_bad_cluster(context, c)
               : next_free_cluster(context, c);
  };
  const uint32_t highest = highest_cluster_number(context);
  uint32_t x = step(start);
  uint32_t unlooked = kBytesBetweenKeyLooks;
  while (x <= highest) {
    // Only the cluster the search stops on is shown, and judged there.
    if (!cluster_read_ahead(context, x)) {
      read_ahead(context, x,
                 adjacent_run(context, x, read_ahead_span(context),
                              [&](const DriveContext&, uint32_t c) {
                                return step(c);
                              }));
    }
    read_cluster(context, context.current_buffer.get(), x);
    unlooked += context.cluster_bytes;
    if (unlooked >= kBytesBetweenKeyLooks) {
      unlooked = 0;
      if (key_waiting() && read_key() == kEscapeKey) break;
    }
    if (find_text_in_buffer(context.current_buffer.get(), text,
                            context.cluster_bytes)) {
      break;
    }
    x = step(x);
  }
  if (x <= highest) return static_cast<Cluster>(x);
  highlight << "--string not found, hit any key-->";
  read_key();
  console << "\r";
  return start;
}

}  // namespace zelk
