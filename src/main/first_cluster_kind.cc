/*
 * Names the kind of data a cluster begins with, as a short key and a phrase for people. Fixed
 * signatures are tried before the text classes, because one such as "%PDF-" is itself plain ASCII;
 * what matches nothing is binary data.
 */
#include "main/first_cluster_kind.h"

#include <cstring>

#include "chain/classify.h"
#include "chain/lzh_header.h"

namespace zelk {

namespace {

bool starts_with(const uint8_t* bytes, uint32_t n, std::string_view magic,
                 uint32_t at = 0) {
  // The length test comes first and keeps memcmp inside the n bytes: "ftyp" at offset 4 needs n of
  // at least 8.
  return n >= at + magic.size() &&
         std::memcmp(bytes + at, magic.data(), magic.size()) == 0;
}

// "-lh5-" and its kin at the method field of an LZH member header.
bool lzh_method_at_start(const uint8_t* bytes, uint32_t n) {
  if (n < kLzhShortestHeader) return false;
  const uint8_t* m = bytes + kLzhMethod;
  // m[3], the method's digit or letter, is left open, so "-lh5-" and "-lz4-" both match.
  return m[0] == '-' && m[1] == 'l' && (m[2] == 'h' || m[2] == 'z') &&
         m[4] == '-';
}

}  // namespace

ClusterKind first_cluster_kind(const uint8_t* bytes, uint32_t n) {
  using namespace std::string_view_literals;
  if (n == 0) return {"empty", "nothing"};
  if (starts_with(bytes, n, "\xFF\xD8\xFF"sv)) return {"jpeg", "a JPEG picture"};
  if (starts_with(bytes, n, "\x89PNG\r\n\x1A\n"sv)) return {"png", "a PNG picture"};
  if (starts_with(bytes, n, "PK\x03\x04"sv)) {
    return {"zip", "a ZIP archive or Office document"};
  }
  if (starts_with(bytes, n, "%PDF-"sv)) return {"pdf", "a PDF document"};
  if (starts_with(bytes, n, "\x1F\x8B"sv)) return {"gzip", "a GZIP file"};
  if (starts_with(bytes, n, "ftyp"sv, 4)) return {"mp4", "an MP4 or QuickTime video"};
  if (lzh_method_at_start(bytes, n)) return {"lzh", "an LZH archive"};
  const ClassCode code = classify_bytes(bytes, n, n);
  // ASCII is both plain and Shift-JIS text: plain comes first.
  if ((code & (PLAIN_TEXT | UTF8_TEXT)) != 0) return {"text", "text"};
  if ((code & JAPANESE_TEXT) != 0) return {"shift-jis-text", "Shift-JIS text"};
  return {"binary", "binary data"};
}

}  // namespace zelk
