// Thumbnails of a picture's first bytes. The decoders stop where the bytes
// end (or stop being the picture), so that the rows drawn are the rows the
// bytes hold; a JPEG is decoded at the smallest scale libjpeg-turbo offers
// that still covers the thumbnail, which reads every Huffman code but skips
// most of the work.

#include "formats/thumbnail.h"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/format_search.h"
#include "formats/jpeg.h"

namespace zelk {

namespace {

// The thumbnail's size: no wider or taller than asked, the picture's shape
// kept (a pixel of it as square as the picture's).
void fit(uint32_t width, uint32_t height, uint32_t max_width,
         uint32_t max_height, uint32_t& w, uint32_t& h) {
  w = std::min(width, max_width);
  h = static_cast<uint32_t>(std::max<uint64_t>(
      1, (uint64_t{height} * w + width / 2) / width));
  if (h > max_height) {
    h = max_height;
    w = static_cast<uint32_t>(std::clamp<uint64_t>(
        (uint64_t{width} * h + height / 2) / height, 1, max_width));
  }
}

// Averages the rows of a source picture into the thumbnail's pixels.
class Shrinker {
 public:
  void start(uint32_t width, uint32_t height, uint32_t max_width,
             uint32_t max_height) {
    source_width_ = width;
    source_height_ = height;
    fit(width, height, max_width, max_height, width_, height_);
    sums_.assign(size_t{width_} * height_ * 3, 0);
    counts_.assign(size_t{width_} * height_, 0);
    column_of_.resize(width);
    for (uint32_t x = 0; x < width; ++x) {
      column_of_[x] = static_cast<uint32_t>(uint64_t{x} * width_ / width);
    }
    started_ = true;
  }
  bool started() const { return started_; }
  uint32_t rows() const { return rows_; }
  bool full() const { return rows_ >= source_height_; }

  void add_row(const uint8_t* rgb) {
    if (full()) return;
    const auto y =
        static_cast<uint32_t>(uint64_t{rows_} * height_ / source_height_);
    uint64_t* sums = &sums_[size_t{y} * width_ * 3];
    uint32_t* counts = &counts_[size_t{y} * width_];
    for (uint32_t x = 0; x < source_width_; ++x) {
      const uint32_t to = column_of_[x];
      sums[to * 3] += rgb[x * 3];
      sums[to * 3 + 1] += rgb[x * 3 + 1];
      sums[to * 3 + 2] += rgb[x * 3 + 2];
      ++counts[to];
    }
    ++rows_;
  }

  // real_rows: the source rows the bytes held (the others were made up by
  // the decoder, or never came).
  void finish(uint32_t real_rows, Thumbnail& out) const {
    out.width = width_;
    out.height = height_;
    out.rgb.assign(size_t{width_} * height_ * 3, 0);
    for (size_t i = 0; i < counts_.size(); ++i) {
      if (counts_[i] == 0) continue;
      for (size_t c = 0; c < 3; ++c) {
        out.rgb[i * 3 + c] = static_cast<uint8_t>(
            (sums_[i * 3 + c] + counts_[i] / 2) / counts_[i]);
      }
    }
    real_rows = std::min(real_rows, source_height_);
    out.decoded_rows =
        static_cast<uint32_t>(uint64_t{real_rows} * height_ / source_height_);
  }

 private:
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rows_ = 0;
  bool started_ = false;
  std::vector<uint64_t> sums_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> column_of_;
};

// ---- JPEG ----

struct JpegRun {
  jpeg_source_mgr source;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  bool ended = false;          // the bytes ran out
  uint32_t rows_at_end = 0;    // output rows out when they did
  bool scanning = false;       // the rows are being decoded
  bool broke = false;          // the decoder complained of the data
  uint32_t rows_at_break = 0;  // output rows out when it first did
};

JpegRun& run_of(j_decompress_ptr cinfo) {
  return *reinterpret_cast<JpegRun*>(reinterpret_cast<char*>(cinfo->src) -
                                     offsetof(JpegRun, source));
}

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void on_error(j_common_ptr common) {
  auto* run = reinterpret_cast<JpegRun*>(
      reinterpret_cast<char*>(common->err) - offsetof(JpegRun, errors));
  std::longjmp(run->jump, 1);
}

// A warning while the rows are decoded, before the bytes ran out, is the
// data breaking: a Huffman code no table has, a marker where none belongs.
void on_message(j_common_ptr common, int level) {
  auto* run = reinterpret_cast<JpegRun*>(
      reinterpret_cast<char*>(common->err) - offsetof(JpegRun, errors));
  if (level >= 0 || !run->scanning || run->ended || run->broke) return;
  run->broke = true;
  run->rows_at_break =
      reinterpret_cast<j_decompress_ptr>(common)->output_scanline;
}
void source_nothing(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  // The bytes so far end here: an end of image, as a file cut short reads.
  JpegRun& run = run_of(cinfo);
  if (!run.ended) {
    run.ended = true;
    run.rows_at_end = cinfo->output_scanline;
  }
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  if (static_cast<size_t>(count) > cinfo->src->bytes_in_buffer) {
    source_fill(cinfo);
    return;
  }
  cinfo->src->next_input_byte += count;
  cinfo->src->bytes_in_buffer -= static_cast<size_t>(count);
}

// The decoder's run; the C++ objects it touches live in the caller's frame,
// so the longjmp of an error skips no destructor.
void run_jpeg(jpeg_decompress_struct* cinfo, JpegRun* run, size_t size,
              uint32_t max_width, uint32_t max_height, Shrinker* shrink,
              std::vector<JSAMPLE>* row, Thumbnail* out) {
  if (setjmp(run->jump)) return;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = 256L << 20;
  cinfo->src = &run->source;
  jpeg_read_header(cinfo, TRUE);
  if (run->ended) return;  // the header itself is cut
  if (cinfo->num_components != 1 && cinfo->num_components != 3) return;
  out->image_width = cinfo->image_width;
  out->image_height = cinfo->image_height;
  out->progressive = jpeg_has_multiple_scans(cinfo);
  // Every scan of a progressive picture is read before its first row: a
  // tiny cut file claiming a huge picture must not cost seconds.
  const uint64_t pixels =
      uint64_t{cinfo->image_width} * cinfo->image_height;
  if (out->progressive && pixels > 256 * uint64_t{size} + (4u << 20)) return;
  uint32_t w = 0;
  uint32_t h = 0;
  fit(cinfo->image_width, cinfo->image_height, max_width, max_height, w, h);
  cinfo->out_color_space = JCS_RGB;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->scale_denom = 8;
  for (unsigned n = 1; n <= 8; ++n) {
    cinfo->scale_num = n;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width >= w && cinfo->output_height >= h) break;
  }
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 3 || cinfo->output_width == 0 ||
      cinfo->output_height == 0) {
    return;
  }
  shrink->start(cinfo->output_width, cinfo->output_height, max_width,
                max_height);
  row->assign(size_t{cinfo->output_width} * 3, 0);
  run->scanning = !out->progressive;
  while (cinfo->output_scanline < cinfo->output_height) {
    // Past the bytes a baseline picture's rows are made up: none is kept.
    if (run->ended && !out->progressive) break;
    JSAMPROW rows[1] = {row->data()};
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
    shrink->add_row(row->data());
  }
}

bool jpeg_thumbnail(std::span<const uint8_t> bytes, uint32_t max_width,
                    uint32_t max_height, Thumbnail& out) {
  jpeg_decompress_struct cinfo{};
  JpegRun run{};
  cinfo.err = jpeg_std_error(&run.errors);
  run.errors.error_exit = on_error;
  run.errors.emit_message = on_message;
  run.source.init_source = source_nothing;
  run.source.fill_input_buffer = source_fill;
  run.source.skip_input_data = source_skip;
  run.source.resync_to_restart = jpeg_resync_to_restart;
  run.source.term_source = source_nothing;
  run.source.next_input_byte = bytes.data();
  run.source.bytes_in_buffer = bytes.size();
  Shrinker shrink;
  std::vector<JSAMPLE> row;
  run_jpeg(&cinfo, &run, bytes.size(), max_width, max_height, &shrink, &row,
           &out);
  const uint32_t output_height = cinfo.output_height;
  jpeg_destroy_decompress(&cinfo);
  if (!shrink.started()) return false;
  uint32_t real = shrink.rows();
  if (run.ended && !out.progressive) real = std::min(real, run.rows_at_end);
  shrink.finish(real, out);
  const auto to_image = [&](uint32_t rows) {
    return static_cast<uint32_t>(uint64_t{rows} * out.image_height /
                                 std::max(1u, output_height));
  };
  out.image_rows = to_image(real);
  out.sound_rows = run.broke ? to_image(std::min(real, run.rows_at_break))
                             : out.image_height;
  return true;
}

// ---- PNG ----

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Wider pictures are not previewed: the row buffers stay small.
constexpr uint32_t kMostPngWidth = 1u << 16;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  uint8_t colour = 0;
  uint32_t channels = 0;
  size_t row_bytes = 0;
  size_t pixel_bytes = 0;  // the filters' step, at least 1
};

bool read_png_header(const uint8_t* data, PngHeader& h) {
  h.width = be32(data);
  h.height = be32(data + 4);
  h.depth = data[8];
  h.colour = data[9];
  // Interlaced pictures come in seven passes: not drawn row by row.
  if (data[12] != 0 || h.width == 0 || h.height == 0 ||
      h.width > kMostPngWidth || h.height > (1u << 24)) {
    return false;
  }
  const bool low = h.depth == 1 || h.depth == 2 || h.depth == 4;
  const bool high = h.depth == 8 || h.depth == 16;
  switch (h.colour) {
    case 0: h.channels = 1; if (!low && !high) return false; break;
    case 2: h.channels = 3; if (!high) return false; break;
    case 3: h.channels = 1; if (!low && h.depth != 8) return false; break;
    case 4: h.channels = 2; if (!high) return false; break;
    case 6: h.channels = 4; if (!high) return false; break;
    default: return false;
  }
  const size_t bits = size_t{h.width} * h.channels * h.depth;
  h.row_bytes = (bits + 7) / 8;
  h.pixel_bytes = std::max<size_t>(1, h.channels * h.depth / 8);
  return true;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row's filter in place against the row above; false for a
// filter type PNG does not have (the bytes are no longer this picture's).
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* above, size_t n,
              size_t step) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = step; i < n; ++i) row[i] += row[i - step];
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] += above[i];
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0;
        row[i] += static_cast<uint8_t>((left + above[i]) / 2);
      }
      return true;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t left = i >= step ? row[i - step] : 0;
        const uint8_t corner = i >= step ? above[i - step] : 0;
        row[i] += paeth(left, above[i], corner);
      }
      return true;
    default:
      return false;
  }
}

// One sample of a row, scaled to 0..255.
uint8_t sample(const PngHeader& h, const uint8_t* row, size_t index) {
  if (h.depth == 8) return row[index];
  if (h.depth == 16) return row[index * 2];
  const size_t bit = index * h.depth;
  const unsigned shift = 8 - h.depth - static_cast<unsigned>(bit % 8);
  const unsigned value = (row[bit / 8] >> shift) & ((1u << h.depth) - 1);
  return static_cast<uint8_t>(value * 255 / ((1u << h.depth) - 1));
}

uint8_t index_sample(const PngHeader& h, const uint8_t* row, size_t x) {
  if (h.depth == 8) return row[x];
  const size_t bit = x * h.depth;
  const unsigned shift = 8 - h.depth - static_cast<unsigned>(bit % 8);
  return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << h.depth) - 1));
}

// The row as RGB; alpha is left out (a preview on a terminal has no
// background to blend with).
void to_rgb(const PngHeader& h, const uint8_t* row,
            const std::vector<uint8_t>& palette, uint8_t* rgb) {
  for (size_t x = 0; x < h.width; ++x) {
    uint8_t* p = rgb + x * 3;
    if (h.colour == 3) {
      const size_t i = index_sample(h, row, x);
      if (i * 3 + 2 < palette.size()) {
        std::memcpy(p, &palette[i * 3], 3);
      } else {
        std::memset(p, 0, 3);
      }
    } else if (h.colour == 2 || h.colour == 6) {
      for (size_t c = 0; c < 3; ++c) p[c] = sample(h, row, x * h.channels + c);
    } else {
      std::memset(p, sample(h, row, x * h.channels), 3);
    }
  }
}

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit(&stream) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

bool png_thumbnail(std::span<const uint8_t> bytes, uint32_t max_width,
                   uint32_t max_height, Thumbnail& out) {
  const size_t size = bytes.size();
  const uint8_t* data = bytes.data();
  if (size < 8 + 8 + 13 || std::memcmp(data, kPngSignature, 8) != 0 ||
      be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) {
    return false;
  }
  PngHeader h;
  if (!read_png_header(data + 16, h)) return false;
  out.image_width = h.width;
  out.image_height = h.height;
  Inflater inflater;
  if (!inflater.ready) return false;
  Shrinker shrink;
  shrink.start(h.width, h.height, max_width, max_height);
  std::vector<uint8_t> row(h.row_bytes + 1);
  std::vector<uint8_t> above(h.row_bytes, 0);
  std::vector<uint8_t> rgb(size_t{h.width} * 3);
  std::vector<uint8_t> palette;
  size_t filled = 0;
  // Rows that compress very well cost more than the bytes suggest: the
  // work stays within a bound of the bytes given.
  const uint64_t most_out = 1024 * uint64_t{size} + (64u << 20);
  uint64_t inflated = 0;
  bool broken = false;
  size_t at = 8 + 8 + 13 + 4;
  while (!broken && !shrink.full() && at + 8 <= size) {
    const uint32_t length = be32(data + at);
    const uint8_t* type = data + at + 4;
    const size_t start = at + 8;
    if (length > (1u << 31)) break;
    const size_t have = std::min<size_t>(length, size - start);
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "PLTE", 4) == 0 && palette.empty()) {
      palette.assign(data + start, data + start + std::min<size_t>(have, 768));
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      z_stream& z = inflater.stream;
      z.next_in = const_cast<Bytef*>(data + start);
      z.avail_in = static_cast<uInt>(have);
      while (z.avail_in > 0 && !shrink.full()) {
        z.next_out = row.data() + filled;
        z.avail_out = static_cast<uInt>(row.size() - filled);
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t made = row.size() - filled - z.avail_out;
        filled += made;
        inflated += made;
        if (filled == row.size()) {
          if (!unfilter(row[0], row.data() + 1, above.data(), h.row_bytes,
                        h.pixel_bytes)) {
            broken = true;
            break;
          }
          to_rgb(h, row.data() + 1, palette, rgb.data());
          shrink.add_row(rgb.data());
          std::memcpy(above.data(), row.data() + 1, h.row_bytes);
          filled = 0;
        }
        if (result == Z_STREAM_END || inflated > most_out ||
            (result != Z_OK && result != Z_BUF_ERROR)) {
          broken = true;
          break;
        }
        if (result == Z_BUF_ERROR && made == 0) break;
      }
    }
    if (have < length) break;
    at = start + length + 4;  // and the CRC
  }
  shrink.finish(shrink.rows(), out);
  out.image_rows = shrink.rows();
  out.sound_rows = broken && !shrink.full() ? shrink.rows() : h.height;
  return true;
}

}  // namespace

bool decode_thumbnail(std::span<const uint8_t> bytes, uint32_t max_width,
                      uint32_t max_height, Thumbnail& out,
                      uint32_t cluster_size) {
  out = Thumbnail{};
  if (max_width == 0 || max_height == 0) return false;
  if (!jpeg_signature(bytes)) {
    return png_thumbnail(bytes, max_width, max_height, out);
  }
  if (!jpeg_thumbnail(bytes, max_width, max_height, out)) return false;
  // Another file's cluster often decodes without a complaint: its seam
  // with the cluster before shows it.
  if (cluster_size != 0 && !out.progressive) {
    const std::vector<double> seams = jpeg_seam_scores(bytes, cluster_size);
    for (size_t b = 1; b < seams.size(); ++b) {
      if (seams[b] < kSeamBreak) continue;
      Thumbnail before;
      if (jpeg_thumbnail(bytes.first(b * cluster_size), max_width, max_height,
                         before)) {
        out.sound_rows = std::min(out.sound_rows, before.image_rows);
      }
      break;
    }
  }
  return true;
}

}  // namespace zelk
