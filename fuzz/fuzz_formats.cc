// libFuzzer entry: byte 0 picks a format (JPEG, PNG, GZIP), the rest is a
// candidate file. Its check must stay inside the bytes and say where it
// failed within them; then the same bytes, cut in 512-byte clusters laid
// out in reverse after the first, go through the chain search; a JPEG or a
// PNG through the preview's thumbnail too.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "formats/format_check.h"
#include "formats/format_search.h"
#include "formats/gzip.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/thumbnail.h"

namespace {

constexpr uint32_t kCluster = 512;

void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  __builtin_trap();
}

class Clusters : public zelk::ClusterReader {
 public:
  explicit Clusters(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override {
    if (out.size() != kCluster) fail("cluster buffer of the wrong size");
    const uint64_t at = uint64_t{cluster - 2} * kCluster;
    if (cluster < 2 || at >= bytes_.size()) return false;
    std::memset(out.data(), 0, out.size());
    std::memcpy(out.data(), &bytes_[at], std::min<uint64_t>(kCluster, bytes_.size() - at));
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const zelk::FileFormat* const formats[] = {&zelk::kJpegFormat, &zelk::kPngFormat,
                                                    &zelk::kGzipFormat};
  const zelk::FileFormat& format = *formats[data[0] % 3];
  // A copy of its own size, so that a read past the end trips ASan.
  const std::vector<uint8_t> file(data + 1, data + size);
  const zelk::FormatVerdict v = format.check(file);
  if (v.kind == zelk::FormatVerdict::Kind::kBroken && v.bad_offset > file.size())
    fail("fault beyond the bytes");
  if (v.format_end > file.size()) fail("format end beyond the bytes");
  if (v.kind == zelk::FormatVerdict::Kind::kProven && v.text.empty()) fail("proof without text");
  if (format.check == &zelk::check_jpeg) {
    zelk::jpeg_seam_scores(file, kCluster);
    const std::vector<uint64_t> rst = zelk::jpeg_restart_offsets(file);
    for (size_t k = 0; k < rst.size(); ++k) {
      // Each scan's markers count from RST0 again.
      if (rst[k] + 1 >= file.size() || file[rst[k]] != 0xFF || (file[rst[k] + 1] & 0xF8) != 0xD0)
        fail("restart marker not where it is said");
      if (k && rst[k] <= rst[k - 1]) fail("restart markers out of order");
    }
  }
  // The preview's picture, at a size the first byte gives too.
  if (format.check != &zelk::check_gzip) {
    zelk::Thumbnail t;
    const uint32_t width = 1 + data[0] % 97;
    const uint32_t height = 1 + data[0] % 31;
    if (zelk::decode_thumbnail(file, width, height, t, data[0] & 8 ? kCluster : 0)) {
      if (t.width == 0 || t.width > width || t.height == 0 || t.height > height)
        fail("thumbnail outside the size asked for");
      if (t.rgb.size() != size_t{t.width} * t.height * 3) fail("thumbnail of the wrong size");
      if (t.decoded_rows > t.height || t.image_rows > t.image_height ||
          t.sound_rows > t.image_height)
        fail("more rows decoded than there are");
    }
  }
  if (file.empty()) return 0;

  const uint32_t clusters = static_cast<uint32_t>((file.size() + kCluster - 1) / kCluster);
  zelk::FormatSearchRequest request;
  request.format = &format;
  request.cluster_size = kCluster;
  request.first_cluster = 2;
  request.file_size = file.size();
  for (uint32_t c = clusters + 1; c > 2; --c) request.candidates.push_back(c);
  request.bounds.max_choices = 12;
  request.bounds.max_gap = 3;
  // A rival begun halfway, or none known: the judgement of a proof's
  // joins and the pair searched the other way round.
  if (data[0] & 16) {
    const uint32_t half = 2 + clusters / 2;
    request.other_runs.push_back({half, std::max<uint32_t>(1, clusters / 2),
                                  data[0] & 64 ? 0 : file.size() / 2});
  }
  request.others_unknown = (data[0] & 32) != 0;
  Clusters reader(file);
  const zelk::FormatSearchResult r = zelk::search_format_chain(request, reader);
  if (r.choices > request.bounds.max_choices) fail("choices beyond the bound");
  if (r.proven() && r.chain.size() != clusters) fail("proven chain of the wrong length");
  for (uint32_t c : r.chain)
    if (c < 2 || c > clusters + 1) fail("chain outside the clusters");
  return 0;
}
