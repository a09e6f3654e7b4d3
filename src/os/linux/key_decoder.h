#pragma once
// Bytes typed at a terminal turned into the key codes the program reads:
// escape sequences of cursor and function keys are dropped whole, a lone
// ESC is the key 1Bh, and UTF-8 characters become their CP932 bytes. Pure:
// the caller reads the bytes and tells it when the escape time ran out.

#include <cstdint>
#include <deque>

#include "os/cp932.h"

namespace zelk {

class KeyDecoder {
 public:
  // A byte that follows ESC later than this belongs to a new key.
  static constexpr int kEscapeMillis = 25;

  // utf8: the terminal sends UTF-8; otherwise bytes pass unchanged.
  explicit KeyDecoder(bool utf8);

  void feed(uint8_t byte);
  // No byte came within kEscapeMillis while bytes were held: a held ESC
  // becomes the key 1Bh; a half-read sequence or character is dropped.
  void timeout();
  // True while held bytes wait for what follows (feed or timeout decides).
  bool holding() const { return state_ != State::Ground; }

  bool has_key() const { return !keys_.empty(); }
  uint8_t take_key();

 private:
  enum class State { Ground, Escape, Sequence, LinuxFunctionKey, Utf8 };

  void ground(uint8_t byte);
  void finish_utf8();

  bool utf8_;
  State state_ = State::Ground;
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
  char32_t smallest_ = 0;  // below it the form was overlong
  std::deque<uint8_t> keys_;
  Cp932Codec codec_;
};

}  // namespace zelk
