#include "manual/string_search.h"

#include <cstring>

#include "chain/free_clusters.h"
#include "console/settings.h"
#include "console/streams.h"
#include "disk/sector_io.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zelk {
namespace {
constexpr uint8_t kEscapeKey = 0x1B;
}

bool find_text_in_buffer(const uint8_t* buffer, const char* text,
                         uint32_t length) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > length) return false;
  const auto* needle = reinterpret_cast<const uint8_t*>(text);
  if (n == 1) return std::memchr(buffer, needle[0], length) != nullptr;

  // Positions where both the first and the last byte of the text match are
  // found 32 at a time; only those are compared in full.
  const size_t starts = length - n + 1;
  size_t i = 0;
#ifdef __SSE2__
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
    uint32_t mask = matches(p) | (matches(p + 16) << 16);
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(p + bit + 1, needle + 1, n - 2) == 0) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < starts; ++i) {
    if (buffer[i] == needle[0] && buffer[i + n - 1] == needle[n - 1] &&
        std::memcmp(buffer + i + 1, needle + 1, n - 2) == 0) {
      return true;
    }
  }
  return false;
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
    return settings.ignore_skip_cluster != 0
               ? next_free_or_bad_cluster(context, c)
               : next_free_cluster(context, c);
  };
  const uint32_t highest = highest_cluster_number(context);
  uint32_t x = step(start);
  while (x <= highest) {
    // Only the cluster the search stops on is shown, and judged there.
    read_cluster(context, context.current_buffer.get(), x);
    if (key_waiting() && read_key() == kEscapeKey) break;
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
