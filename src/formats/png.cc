// PNG checks with zlib: the chunk CRCs say which chunk a foreign cluster
// broke, the inflater says nearer where.

#include "formats/png.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zelk {
namespace {

// Walks a PNG chunk by chunk from the signature and returns a verdict at the first fault, with the
// byte where it was met. check_png drives the walk: it takes the header chunk first to set up an
// ImageData, then feeds it the IDAT chunks in file order. One zlib stream and its running totals
// live in that object across chunks, so init must succeed before feed, and complete means
// something only once the last IDAT is in. A proven verdict needs IEND at the very end and exactly
// the inflated size the header implies.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// For kTruncated the text is fixed and why is ignored, so callers pass an empty string; at is
// still stored as bad_offset.
FormatVerdict verdict(FormatVerdict::Kind kind, uint64_t at, std::string why) {
  FormatVerdict v;
  v.kind = kind;
  v.bad_offset = at;
  v.text = kind == FormatVerdict::Kind::kTruncated
               ? "PNG ends before its IEND"
               : "PNG data broken at byte " + std::to_string(at) + " (" + why + ")";
  return v;
}

// The inflated image data: its size from the header, and each row's filter
// type (0 to 4) checked as it goes by.
class ImageData {
 public:
  // Reads 13 bytes at ihdr, so the caller must have checked the chunk's length.
  bool init(const uint8_t* ihdr) {
    const uint64_t width = be32(ihdr), height = be32(ihdr + 4);
    const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    unsigned channels;
    switch (colour) {
      case 0: channels = 1; break;
      case 2: channels = 3; break;
      case 3: channels = 1; break;
      case 4: channels = 2; break;
      case 6: channels = 4; break;
      default: return false;
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) ||
        interlace > 1 || ihdr[10] != 0 || ihdr[11] != 0)
      return false;
    const uint64_t bits = uint64_t{channels} * depth;
    if (interlace == 0) {
      // Samples are packed into whole bytes, plus one filter byte: 10 pixels of 1 bit give 1 + 17
      // / 8 = 3.
      row_bytes_ = 1 + (width * bits + 7) / 8;
      // The largest sizes the header allows would overflow 64 bits in the product, so the test
      // divides instead.
      if (row_bytes_ > UINT64_MAX / height) return false;
      expected_ = row_bytes_ * height;
    } else {
      // Adam7: seven reduced images, each row with its filter byte.
      static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
      static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
      for (int p = 0; p < 7; ++p) {
        // Counts the columns of this pass, rounding up. Width 5 in the second pass gives (5 - 4 +
        // 7) / 8 = 1; width 4 gives 0, and the comparison keeps the unsigned subtraction from
        // wrapping.
        const uint64_t w = width > uint64_t(x0[p]) ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const uint64_t h = height > uint64_t(y0[p]) ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
        // An empty pass adds nothing, not even filter bytes: a 1 by 1 image has only its first
        // pass.
        if (w && h) expected_ += (1 + (w * bits + 7) / 8) * h;
      }
      row_bytes_ = 0;  // rows of changing length: the filters are not followed
    }
    // Comes last, so a rejected header leaves no zlib state for the destructor to release.
    if (inflateInit(&z_) != Z_OK) return false;
    ready_ = true;
    return true;
  }
  ~ImageData() {
    if (ready_) inflateEnd(&z_);
  }

  // Feeds one IDAT's data; on a fault, sets *fault to the input byte (within
  // the data) where the inflater stood.
  bool feed(const uint8_t* data, uint32_t length, uint64_t* fault, std::string* why) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = length;
    while (z_.avail_in > 0) {
      if (ended_) {
        *fault = length - z_.avail_in;
        *why = "data after the end of the image stream";
        return false;
      }
      z_.next_out = out_;
      z_.avail_out = sizeof out_;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const uint64_t produced = sizeof out_ - z_.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END) {
        *fault = length - z_.avail_in;
        *why = "image data do not inflate";
        return false;
      }
      if (row_bytes_) {
        // next_filter_ and total_ count from the start of the inflated stream, and out_ begins at
        // total_. With rows of 20000 bytes and a full first buffer, the second filter byte is
        // out_[20000 - 16384] = out_[3616].
        for (; next_filter_ < total_ + produced; next_filter_ += row_bytes_)
          if (out_[next_filter_ - total_] > 4) {
            *fault = length - z_.avail_in;
            *why = "a row of unknown filter type";
            return false;
          }
      }
      total_ += produced;
      if (total_ > expected_) {
        *fault = length - z_.avail_in;
        *why = "more image data than the header says";
        return false;
      }
      // Bytes left in this chunk, or in a later IDAT, then meet the ended_ test at the top of the
      // loop.
      if (rc == Z_STREAM_END) ended_ = true;
    }
    return true;
  }
  bool complete() const { return ended_ && total_ == expected_; }

 private:
  z_stream z_{};
  bool ready_ = false, ended_ = false;
  uint64_t row_bytes_ = 0, expected_ = 0, total_ = 0, next_filter_ = 0;
  uint8_t out_[16384];
};

}  // namespace

bool png_signature(std::span<const uint8_t> head) {
  return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

FormatVerdict check_png(std::span<const uint8_t> b) {
  using Kind = FormatVerdict::Kind;
  if (!png_signature(b)) return verdict(Kind::kBroken, 0, "no PNG signature");
  const uint64_t n = b.size();
  uint64_t pos = 8;
  ImageData image;
  bool have_header = false, idat_seen = false, idat_done = false;
  // Each chunk is at least 12 bytes, so the loop ends within n / 12 steps.
  while (pos < n) {
    if (n - pos < 12) return verdict(Kind::kTruncated, n, "");
    const uint64_t length = be32(&b[pos]);
    const uint8_t* type = &b[pos + 4];
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
        return verdict(Kind::kBroken, pos, "no chunk where one must be");
    if (length > 0x7FFFFFFF) return verdict(Kind::kBroken, pos, "a chunk of impossible length");
    const uint64_t data = pos + 8;
    // At least 12 bytes remain at pos, so n - data cannot wrap; testing length first keeps the
    // second subtraction from wrapping too.
    if (length > n - data || n - data - length < 4) {
      // The chunk reaches past the size: the data may still be checked
      // as far as it goes, to tell a foreign cluster from a short file.
      if (std::memcmp(type, "IDAT", 4) == 0 && have_header) {
        uint64_t fault = 0;
        std::string why;
        const uint64_t avail = n - data;
        // When only the CRC is cut, avail can exceed length: with 102 bytes left and a length of
        // 100, just 100 are fed.
        if (!image.feed(&b[data], static_cast<uint32_t>(std::min(avail, length)), &fault, &why))
          return verdict(Kind::kBroken, data + fault, why);
      }
      return verdict(Kind::kTruncated, n, "");
    }
    const uint64_t crc_at = data + length;
    // The CRC covers the type and the data but not the length field, hence length + 4 from type.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(length + 4)));
    const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
    if (!have_header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
        return verdict(Kind::kBroken, pos, "no header chunk first");
      // Compared before init, so a damaged header is reported as a CRC mismatch rather than as
      // impossible values.
      if (crc != be32(&b[crc_at])) return verdict(Kind::kBroken, crc_at, "CRC-32 of the header");
      if (!image.init(&b[data])) return verdict(Kind::kBroken, data, "an impossible header");
      have_header = true;
    } else if (is_idat) {
      if (idat_done) return verdict(Kind::kBroken, pos, "image data chunks not in one run");
      idat_seen = true;
      uint64_t fault = 0;
      std::string why;
      if (!image.feed(&b[data], static_cast<uint32_t>(length), &fault, &why))
        return verdict(Kind::kBroken, data + fault, why);
    } else if (idat_seen) {
      // The first other chunk after image data closes the run; a later IDAT is then refused.
      idat_done = true;
    }
    // Reached for an IDAT only if the inflater accepted its data, so an inflate fault takes
    // precedence over a CRC mismatch.
    if (crc != be32(&b[crc_at]))
      return verdict(Kind::kBroken, crc_at, "CRC-32 of a chunk");
    pos = crc_at + 4;
    if (std::memcmp(type, "IEND", 4) == 0) {
      if (!image.complete())
        return verdict(Kind::kBroken, pos - 12, "image data short of the header's size");
      if (pos != n) return verdict(Kind::kBroken, pos, "data after IEND");
      FormatVerdict v;
      v.kind = Kind::kProven;
      v.text = "PNG chunks and image data check to IEND";
      v.format_end = pos;
      return v;
    }
  }
  // Reached when the bytes end exactly on a chunk boundary without IEND, or right after the
  // signature.
  return verdict(Kind::kTruncated, n, "");
}

const FileFormat kPngFormat = {"PNG", "png", "png", png_signature, check_png};

}  // namespace zelk
