#include "os/cp932.h"

#include <iconv.h>

#include "os/byte_order.h"

namespace zelk {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t handle(void* p) { return static_cast<iconv_t>(p); }

// One conversion of a whole short input; false unless all of it converted.
bool convert(void* cd, const void* in, size_t in_length, uint8_t* out,
             size_t out_capacity, size_t& out_length) {
  if (handle(cd) == kNoConverter) return false;
  // Puts the descriptor back in its initial state, so that an input that failed halfway leaves
  // nothing behind for this one.
  iconv(handle(cd), nullptr, nullptr, nullptr, nullptr);
  char* in_p = static_cast<char*>(const_cast<void*>(in));
  char* out_p = reinterpret_cast<char*>(out);
  size_t in_left = in_length;
  size_t out_left = out_capacity;
  size_t r = iconv(handle(cd), &in_p, &in_left, &out_p, &out_left);
  if (r == static_cast<size_t>(-1) || in_left != 0) return false;
  // An irreversible conversion (r > 0) guessed; that is no meaning either.
  if (r != 0) return false;
  out_length = out_capacity - out_left;
  return true;
}

}  // namespace

// The converters open on first use: most runs meet no character beyond
// ASCII, and opening them loads two gconv modules.
Cp932Codec::Cp932Codec() = default;

Cp932Codec::~Cp932Codec() {
  for (void* cd : {to_cp932_, from_cp932_}) {
    if (cd != nullptr && handle(cd) != kNoConverter) iconv_close(handle(cd));
  }
}

std::string Cp932Codec::from_unicode(char32_t code_point) {
  uint8_t in[4];
  store_le32(in, static_cast<uint32_t>(code_point));
  uint8_t out[8];
  size_t length = 0;
  if (to_cp932_ == nullptr) to_cp932_ = iconv_open("CP932", "UTF-32LE");
  if (!convert(to_cp932_, in, sizeof in, out, sizeof out, length)) return {};
  if (length == 0 || length > 2) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

bool Cp932Codec::to_unicode(const uint8_t* bytes, size_t length,
                            char32_t& code_point) {
  uint8_t out[8];
  size_t out_length = 0;
  if (from_cp932_ == nullptr) from_cp932_ = iconv_open("UTF-32LE", "CP932");
  if (!convert(from_cp932_, bytes, length, out, sizeof out, out_length) ||
      out_length != 4) {
    return false;
  }
  code_point = load_le32(out);
  return true;
}

}  // namespace zelk
