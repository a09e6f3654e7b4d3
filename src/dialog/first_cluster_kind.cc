#include "dialog/first_cluster_kind.h"

#include <string_view>

#include "chain/classify.h"
#include "chain/lzh_header.h"
#include "formats/format_check.h"

namespace zelk {

namespace {

// The formats' ids for scripts and words for people, by the name the
// table of formats gives.
constexpr struct {
  std::string_view format;
  ClusterKind kind;
} kFormatKinds[] = {
    {"JPEG", {"jpeg", "a JPEG picture"}},
    {"PNG", {"png", "a PNG picture"}},
    {"ZIP", {"zip", "a ZIP archive or Office document"}},
    {"PDF", {"pdf", "a PDF document"}},
    {"GZIP", {"gzip", "a GZIP file"}},
    {"MP4", {"mp4", "an MP4 or QuickTime video"}},
};

// "-lh5-" and its kin at the method field of an LZH member header.
bool lzh_method_at_start(const uint8_t* bytes, uint32_t n) {
  if (n < kLzhShortestHeader) return false;
  const uint8_t* m = bytes + kLzhMethod;
  return m[0] == '-' && m[1] == 'l' && (m[2] == 'h' || m[2] == 'z') &&
         m[4] == '-';
}

}  // namespace

ClusterKind first_cluster_kind(const uint8_t* bytes, uint32_t n) {
  if (n == 0) return {"empty", "nothing"};
  if (const FileFormat* format = identify_format({bytes, n})) {
    for (const auto& known : kFormatKinds) {
      if (known.format == format->name) return known.kind;
    }
  }
  if (lzh_method_at_start(bytes, n)) return {"lzh", "an LZH archive"};
  const ClassCode code = classify_bytes(bytes, n, n);
  // ASCII is both plain and Shift-JIS text: plain comes first.
  if ((code & (PLAIN_TEXT | UTF8_TEXT)) != 0) return {"text", "text"};
  if ((code & JAPANESE_TEXT) != 0) return {"shift-jis-text", "Shift-JIS text"};
  return {"binary", "binary data"};
}

}  // namespace zelk
