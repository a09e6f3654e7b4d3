// JPEG checks: libjpeg-turbo decodes at 1/8 scale (every Huffman code is
// still decoded, the inverse DCT is the DC term only), while a scan of our
// own follows the markers, which places a foreign cluster better than the
// decoder's first complaint does.

#include "formats/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// jpeglib.h wants size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace zelk {
namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// ---- our own walk over the markers ----

struct MarkerWalk {
  uint64_t fault = kNone;  // where a marker appears where none may be
  std::string why;
  uint64_t mpf_tiff = 0;   // the TIFF header of an MPF APP2 segment
  uint64_t mpf_length = 0;
  // The restart markers of the scans, in file order, when asked for.
  std::vector<uint64_t>* restarts = nullptr;
};

bool allowed_after_scan(uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDD || m == 0xDA ||
         m == 0xD9 || m == 0xDC || m == 0xFE || (m >= 0xE0 && m <= 0xEF);
}

MarkerWalk walk_markers(std::span<const uint8_t> b,
                        std::vector<uint64_t>* restarts = nullptr) {
  MarkerWalk w;
  w.restarts = restarts;
  const uint64_t n = b.size();
  uint64_t pos = 2;
  uint32_t restart_interval = 0;
  bool in_frame = false;
  // Every segment is at least 2 bytes long and every step moves forward,
  // so the loop ends within n steps.
  while (pos < n) {
    if (b[pos] != 0xFF) {
      w.fault = pos;
      w.why = "no marker where one must be";
      return w;
    }
    while (pos < n && b[pos] == 0xFF) ++pos;
    if (pos >= n) return w;
    const uint8_t m = b[pos];
    const uint64_t marker_at = pos - 1;
    ++pos;
    if (m == 0xD9) return w;
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      w.fault = marker_at;
      w.why = "a marker where none may be";
      return w;
    }
    if (pos + 2 > n) return w;
    const uint16_t length = be16(&b[pos]);
    if (length < 2) {
      w.fault = marker_at;
      w.why = "a segment of impossible length";
      return w;
    }
    const uint64_t data = pos + 2, end = pos + length;
    if (end > n) return w;
    if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (in_frame) {
        w.fault = marker_at;
        w.why = "a second frame header";
        return w;
      }
      in_frame = true;
    }
    if (m == 0xDD && length >= 4) restart_interval = be16(&b[data]);
    if (m == 0xE2 && length >= 2 + 4 + 8 && std::memcmp(&b[data], "MPF\0", 4) == 0 &&
        w.mpf_tiff == 0) {
      w.mpf_tiff = data + 4;
      w.mpf_length = end - (data + 4);
    }
    pos = end;
    if (m != 0xDA) continue;
    // Entropy-coded data: FFh is followed by 00h (a stuffed byte), more
    // FFh (fill) or a restart marker in sequence; any other marker ends
    // the scan and must be one that may follow a scan.
    uint8_t expected_rst = 0;
    for (;;) {
      if (pos >= n) return w;
      const void* ff = std::memchr(b.data() + pos, 0xFF, n - pos);
      if (!ff) return w;
      uint64_t i = static_cast<const uint8_t*>(ff) - b.data();
      uint64_t j = i + 1;
      while (j < n && b[j] == 0xFF) ++j;
      if (j >= n) return w;
      const uint8_t next = b[j];
      if (next == 0x00) {
        pos = j + 1;
        continue;
      }
      if (next >= 0xD0 && next <= 0xD7) {
        if (restart_interval == 0) {
          w.fault = i;
          w.why = "a restart marker in an image without restarts";
          return w;
        }
        if (next - 0xD0 != expected_rst) {
          w.fault = i;
          w.why = "restart markers out of sequence";
          return w;
        }
        expected_rst = (expected_rst + 1) & 7;
        if (w.restarts && w.restarts->size() < n / 2) w.restarts->push_back(j - 1);
        pos = j + 1;
        continue;
      }
      if (!allowed_after_scan(next)) {
        w.fault = i;
        w.why = "a marker where none may be";
        return w;
      }
      pos = i;
      break;
    }
  }
  return w;
}

// ---- libjpeg-turbo over the bytes in memory ----

struct DecodeState {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  bool eof_served = false;
  uint64_t fault = kNone;  // where the decoder was at its first complaint
  std::string message;
  bool fatal = false;
  bool only_eof = false;  // the first complaint was the missing end
  bool finished = false;
  bool too_large = false;
  uint64_t end = 0;  // the byte after EOI
  bool progressive = false;
  bool want_rows = false;
  uint32_t rows_per_block_row = 1;
  std::vector<uint64_t> row_pos;   // input consumed when row r was out
  std::vector<double> row_diff;    // row r against row r-1
};

struct MemSource {
  jpeg_source_mgr pub;
  DecodeState* state;
};

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  DecodeState* state;
};

const JOCTET kFakeEoi[2] = {0xFF, 0xD9};

uint64_t position(j_decompress_ptr cinfo, const DecodeState& s) {
  if (!cinfo->src || s.eof_served) return s.size;
  const uint8_t* p = cinfo->src->next_input_byte;
  if (p < s.data || p > s.data + s.size) return s.size;
  return static_cast<uint64_t>(p - s.data);
}

void note(j_common_ptr common, bool fatal) {
  auto* err = reinterpret_cast<ErrorMgr*>(common->err);
  DecodeState& s = *err->state;
  if (s.fault != kNone) return;
  s.only_eof = common->err->msg_code == JWRN_JPEG_EOF;
  char text[JMSG_LENGTH_MAX];
  (*common->err->format_message)(common, text);
  s.message = text;
  s.fault = position(reinterpret_cast<j_decompress_ptr>(common), s);
  s.fatal = fatal;
}

void on_error(j_common_ptr common) {
  note(common, true);
  std::longjmp(reinterpret_cast<ErrorMgr*>(common->err)->jump, 1);
}

void on_message(j_common_ptr common, int level) {
  if (level < 0) note(common, false);  // a warning; traces are ignored
}

void src_init(j_decompress_ptr) {}
void src_term(j_decompress_ptr) {}

boolean src_fill(j_decompress_ptr cinfo) {
  // Past the end: a fake EOI, as a file cut short reads.
  reinterpret_cast<MemSource*>(cinfo->src)->state->eof_served = true;
  cinfo->err->msg_code = JWRN_JPEG_EOF;
  (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
  cinfo->src->next_input_byte = kFakeEoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) {
    src_fill(cinfo);
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Runs the decoder; the only C++ objects it touches live in the caller's
// frame, so the longjmp of an error skips no destructor.
void run_decoder(jpeg_decompress_struct* cinfo, ErrorMgr* err, MemSource* src,
                 std::vector<JSAMPLE>* row, std::vector<JSAMPLE>* prev) {
  DecodeState& s = *err->state;
  if (setjmp(err->jump)) return;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = 512L << 20;
  cinfo->src = &src->pub;
  jpeg_read_header(cinfo, TRUE);
  // Bounded work per input byte: a tiny hostile header may claim a huge
  // image that would take seconds to fill with nothing.
  const uint64_t pixels =
      static_cast<uint64_t>(cinfo->image_width) * cinfo->image_height;
  if (pixels > 256 * s.size + (4u << 20)) {
    s.too_large = true;
    return;
  }
  s.progressive = jpeg_has_multiple_scans(cinfo);
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  if (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_GRAYSCALE)
    cinfo->out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(cinfo);
  const size_t stride =
      static_cast<size_t>(cinfo->output_width) * cinfo->output_components;
  s.rows_per_block_row =
      std::max(1, cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size);
  row->assign(stride, 0);
  prev->assign(stride, 0);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[1] = {row->data()};
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
    if (!s.want_rows) continue;
    s.row_pos.push_back(position(cinfo, s));
    uint64_t sum = 0;
    for (size_t i = 0; i < stride; ++i)
      sum += static_cast<uint64_t>(std::abs(int((*row)[i]) - int((*prev)[i])));
    s.row_diff.push_back(stride ? static_cast<double>(sum) / stride : 0.0);
    row->swap(*prev);
  }
  jpeg_finish_decompress(cinfo);
  s.end = position(cinfo, s);
  s.finished = true;
}

void decode(std::span<const uint8_t> bytes, DecodeState* s) {
  s->data = bytes.data();
  s->size = bytes.size();
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  MemSource src{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.state = s;
  src.state = s;
  src.pub.init_source = src_init;
  src.pub.fill_input_buffer = src_fill;
  src.pub.skip_input_data = src_skip;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = src_term;
  src.pub.next_input_byte = bytes.data();
  src.pub.bytes_in_buffer = bytes.size();
  std::vector<JSAMPLE> row, prev;
  run_decoder(&cinfo, &err, &src, &row, &prev);
  jpeg_destroy_decompress(&cinfo);
  if (s->fault != kNone) s->finished = false;
}

// ---- the trailer after EOI: padding, or the images an MPF index names ----

struct Range {
  uint64_t begin, end;
};

std::vector<Range> mpf_images(std::span<const uint8_t> b, const MarkerWalk& w) {
  std::vector<Range> out;
  if (w.mpf_tiff == 0 || w.mpf_length < 8) return out;
  const uint8_t* t = &b[w.mpf_tiff];
  const uint64_t tl = w.mpf_length;
  bool little;
  if (std::memcmp(t, "II*\0", 4) == 0) little = true;
  else if (std::memcmp(t, "MM\0*", 4) == 0) little = false;
  else return out;
  auto u16 = [&](uint64_t o) -> uint32_t {
    return little ? t[o] | t[o + 1] << 8 : t[o] << 8 | t[o + 1];
  };
  auto u32 = [&](uint64_t o) -> uint32_t {
    return little ? (u16(o) | u16(o + 2) << 16) : (u16(o) << 16 | u16(o + 2));
  };
  const uint64_t ifd = u32(4);
  if (ifd + 2 > tl) return out;
  const uint32_t count = u16(ifd);
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t e = ifd + 2 + 12ull * k;
    if (e + 12 > tl) break;
    if (u16(e) != 0xB002) continue;
    const uint64_t bytes_len = u32(e + 4), at = u32(e + 8);
    if (bytes_len > tl || at > tl - bytes_len) break;
    for (uint64_t m = 0; m + 16 <= bytes_len && m < 16 * 64; m += 16) {
      const uint64_t size = u32(at + m + 4), off = u32(at + m + 8);
      if (off == 0) continue;  // the primary image, this one
      const uint64_t begin = w.mpf_tiff + off;
      if (size == 0 || begin > b.size() || size > b.size() - begin) continue;
      out.push_back({begin, begin + size});
    }
    break;
  }
  std::sort(out.begin(), out.end(),
            [](const Range& a, const Range& c) { return a.begin < c.begin; });
  return out;
}

std::string at_byte(const std::string& what, uint64_t offset, const std::string& why) {
  std::string s = what + " at byte " + std::to_string(offset);
  if (!why.empty()) s += " (" + why + ")";
  return s;
}

FormatVerdict check(std::span<const uint8_t> b, bool with_trailer) {
  FormatVerdict v;
  if (!jpeg_signature(b)) {
    v.kind = FormatVerdict::Kind::kBroken;
    v.text = "no JPEG signature";
    return v;
  }
  const MarkerWalk w = walk_markers(b);
  DecodeState s;
  decode(b, &s);
  if (s.too_large) {
    v.kind = FormatVerdict::Kind::kUnchecked;
    v.text = "JPEG image too large to check";
    return v;
  }
  if (w.fault != kNone && (s.fault == kNone || w.fault <= s.fault)) {
    v.kind = FormatVerdict::Kind::kBroken;
    v.bad_offset = w.fault;
    v.text = at_byte("JPEG data broken", w.fault, w.why);
    return v;
  }
  if (s.fault != kNone) {
    if (s.only_eof && s.eof_served) {
      v.kind = FormatVerdict::Kind::kTruncated;
      v.bad_offset = b.size();
      v.text = "JPEG data ends before its EOI";
    } else {
      v.kind = FormatVerdict::Kind::kBroken;
      v.bad_offset = std::min<uint64_t>(s.fault, b.size());
      v.text = at_byte("JPEG data broken", v.bad_offset, s.message);
    }
    return v;
  }
  if (!s.finished) {
    v.kind = FormatVerdict::Kind::kBroken;
    v.text = "JPEG does not decode";
    return v;
  }
  v.format_end = s.end;
  uint64_t pos = s.end;
  size_t images = 0;
  uint64_t last_image_end = 0;
  if (with_trailer) {
    for (const Range& r : mpf_images(b, w)) {
      // Padding may stand between the images.
      while (pos < r.begin && (b[pos] == 0x00 || b[pos] == 0xFF)) ++pos;
      if (pos != r.begin) break;
      const FormatVerdict sub = check(b.subspan(r.begin, r.end - r.begin), false);
      if (sub.kind != FormatVerdict::Kind::kProven) {
        v.kind = sub.kind == FormatVerdict::Kind::kTruncated
                     ? FormatVerdict::Kind::kBroken
                     : sub.kind;
        v.bad_offset = r.begin + sub.bad_offset;
        v.text = at_byte("JPEG's MPF image broken", v.bad_offset, "");
        return v;
      }
      pos = r.end;
      last_image_end = r.end;
      ++images;
    }
  }
  while (pos < b.size() && (b[pos] == 0x00 || b[pos] == 0xFF)) ++pos;
  if (pos < b.size()) {
    v.kind = FormatVerdict::Kind::kBroken;
    v.bad_offset = pos;
    v.text = at_byte("JPEG ends at byte " + std::to_string(s.end) +
                         ", followed by data",
                     pos, "");
    return v;
  }
  v.kind = FormatVerdict::Kind::kProven;
  if (images) v.format_end = last_image_end;
  v.text = images ? "JPEG decodes to its end, and its " + std::to_string(images) +
                        " MPF image" + (images > 1 ? "s" : "") + " too"
                  : "JPEG decodes to its end";
  return v;
}

}  // namespace

bool jpeg_signature(std::span<const uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

FormatVerdict check_jpeg(std::span<const uint8_t> bytes) { return check(bytes, true); }

std::vector<double> jpeg_seam_scores(std::span<const uint8_t> bytes,
                                     uint32_t cluster_size) {
  std::vector<double> scores;
  if (cluster_size == 0 || !jpeg_signature(bytes)) return scores;
  scores.assign((bytes.size() + cluster_size - 1) / cluster_size, 0.0);
  DecodeState s;
  s.want_rows = true;
  decode(bytes, &s);
  if (s.progressive || s.row_pos.empty()) return scores;
  const size_t h = s.rows_per_block_row;
  // Past the decoder's first complaint the rows are its fill, not the
  // picture: they neither set the typical step nor get a score.
  size_t rows = s.row_diff.size();
  if (s.fault != kNone)
    rows = static_cast<size_t>(
        std::lower_bound(s.row_pos.begin(), s.row_pos.end(), s.fault) - s.row_pos.begin());
  s.row_pos.resize(rows);
  s.row_diff.resize(rows);
  // The typical step from one block row to the next.
  std::vector<double> steps;
  for (size_t r = h; r < s.row_diff.size(); r += h) steps.push_back(s.row_diff[r]);
  if (steps.empty()) return scores;
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  const double typical = steps[steps.size() / 2] + 1.0;
  auto step = [&](size_t r) { return r < s.row_diff.size() ? s.row_diff[r] : 0.0; };
  for (size_t i = 1; i < scores.size(); ++i) {
    const uint64_t boundary = uint64_t{cluster_size} * i;
    const auto it = std::upper_bound(s.row_pos.begin(), s.row_pos.end(), boundary);
    if (it == s.row_pos.end()) break;
    const size_t block_row = static_cast<size_t>(it - s.row_pos.begin()) / h;
    // Row 0 has nothing above it to differ from.
    // The decoder runs a block row or two ahead of the rows it hands
    // out, so the break shows within the next few block rows.
    double d = block_row ? step(block_row * h) : 0.0;
    for (size_t m = block_row + 1; m <= block_row + 3; ++m) d = std::max(d, step(m * h));
    scores[i] = (d + 1.0) / typical;
  }
  return scores;
}

std::vector<uint64_t> jpeg_restart_offsets(std::span<const uint8_t> bytes) {
  std::vector<uint64_t> out;
  if (!jpeg_signature(bytes)) return out;
  const MarkerWalk w = walk_markers(bytes, &out);
  // Only those before a fault are in sequence.
  if (w.fault != kNone) out.erase(std::upper_bound(out.begin(), out.end(), w.fault), out.end());
  return out;
}

const FileFormat kJpegFormat = {"JPEG", "jpg jpeg jpe jfif", "jpg", jpeg_signature,
                                check_jpeg};

}  // namespace zelk
