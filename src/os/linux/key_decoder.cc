/*
 * A state machine takes typed bytes one by one through feed and queues finished key codes for
 * take_key, which needs has_key to be true first. In the ground state a byte is queued, dropped,
 * or opens an escape or UTF-8 state. When a byte breaks off what was being read, feed returns to
 * the ground state and hands that same byte to ground, so it is still judged as a new start.
 */
#include "os/linux/key_decoder.h"

namespace zelk {

namespace {
constexpr uint8_t kEsc = 0x1B;
bool is_final_byte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_parameter_byte(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {}

uint8_t KeyDecoder::take_key() {
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        state_ = State::Sequence;
        return;
      }
      // Another byte shows that the held ESC was a key by itself: ESC a gives 1Bh and 61h, while
      // ESC ESC queues one 1Bh and holds the second.
      keys_.push_back(kEsc);
      state_ = State::Ground;
      ground(byte);
      return;
    case State::Sequence:
      // The Linux console's F1..F5 are ESC [ [ A..E: one more final byte.
      if (byte == '[') {
        state_ = State::LinuxFunctionKey;
      } else if (is_final_byte(byte)) {
        state_ = State::Ground;
      } else if (!is_parameter_byte(byte)) {
        // Not part of any sequence: the sequence is dropped, the byte kept.
        state_ = State::Ground;
        ground(byte);
      }
      return;
    case State::LinuxFunctionKey:
      state_ = State::Ground;
      if (!is_final_byte(byte)) ground(byte);
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;
        ground(byte);
        return;
      }
      // Each continuation byte adds six bits: E3h 81h 82h gives 3h, then C1h, then 3042h.
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--continuation_left_ == 0) finish_utf8();
      return;
  }
}

void KeyDecoder::ground(uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  if (!utf8_ || byte < 0x80) {
    keys_.push_back(byte);
    return;
  }
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1F;
    continuation_left_ = 1;
    smallest_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0F;
    continuation_left_ = 2;
    smallest_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    continuation_left_ = 3;
    smallest_ = 0x10000;
  } else {
    return;  // a stray continuation byte or no UTF-8 at all: dropped
  }
  state_ = State::Utf8;
}

void KeyDecoder::finish_utf8() {
  state_ = State::Ground;
  // Overlong forms and surrogates are no characters.
  char32_t cp = code_point_;
  if (cp < smallest_ || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
  // A character without CP932 bytes comes back as an empty string, so no key is queued.
  for (char c : codec_.from_unicode(cp)) {
    keys_.push_back(static_cast<uint8_t>(c));
  }
}

void KeyDecoder::timeout() {
  if (state_ == State::Escape) keys_.push_back(kEsc);
  state_ = State::Ground;
}

}  // namespace zelk
