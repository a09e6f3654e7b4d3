/*
 * Feeds terminal input to a KeyDecoder and compares the keys it hands out. The table test replays
 * each case as a series of reads, draining the decoder after every one, so a sequence or character
 * may be split at any point between reads. The last test goes byte by byte instead and checks when
 * the decoder is still waiting for more input.
 */
#include "os/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zelk {
namespace {

// An empty read stands for the escape time passing with nothing typed.
const std::string kPause;

// With utf8 set, reads holds UTF-8 but keys holds CP932 bytes: e3 81 82 comes out as 82 a0.
// Without it, high bytes are expected unchanged.
struct DecodeCase {
  const char* name;
  bool utf8;
  std::vector<std::string> reads;
  std::string keys;
};
// googletest finds this by argument lookup and prints the case name in place of the raw contents.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, Decodes) {
  const DecodeCase& c = GetParam();
  KeyDecoder decoder(c.utf8);
  std::string keys;
  for (const std::string& read : c.reads) {
    // An empty read has no bytes to feed, so timeout() is its only effect. In late_bracket it
    // releases the held escape as a key, and the following [A then counts as two plain keys.
    if (read.empty()) decoder.timeout();
    for (char byte : read) decoder.feed(static_cast<uint8_t>(byte));
    while (decoder.has_key()) keys += static_cast<char>(decoder.take_key());
  }
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTest,
    testing::Values(
        DecodeCase{"plain", true, {"yn"}, "yn"},
        DecodeCase{"controls_pass", true, {"\x13\x1a\x03\x09\r\x7f"},
                   "\x13\x1a\x03\x09\r\x7f"},
        DecodeCase{"arrow_dropped", true, {"\x1b[Ay"}, "y"},
        DecodeCase{"split_sequence", true, {"\x1b", "[", "1;5", "C", "n"}, "n"},
        // F2 ends in Q: were it not dropped whole it would answer q.
        DecodeCase{"ss3_function_key", true, {"\x1bOQn"}, "n"},
        DecodeCase{"function_key_tilde", true, {"\x1b[15~y"}, "y"},
        DecodeCase{"linux_console_f1", true, {"\x1b[[Ay"}, "y"},
        DecodeCase{"lone_escape", true, {"\x1b", kPause}, "\x1b"},
        DecodeCase{"two_escapes", true, {"\x1b\x1b", kPause}, "\x1b\x1b"},
        DecodeCase{"escape_then_key", true, {"\x1bx"}, "\x1bx"},
        // "[" typed after the escape time is a key of its own.
        DecodeCase{"late_bracket", true, {"\x1b", kPause, "[A"}, "\x1b[A"},
        DecodeCase{"cut_sequence_dropped", true, {"\x1b[1", kPause, "y"}, "y"},
        DecodeCase{"control_ends_sequence", true, {"\x1b[1\r"}, "\r"},
        DecodeCase{"utf8_kana", true, {"\xe3\x81\x82"}, "\x82\xa0"},
        DecodeCase{"utf8_split", true, {"\xe3", "\x81\x82"}, "\x82\xa0"},
        DecodeCase{"utf8_half_width_kana", true, {"\xef\xbd\xb1"}, "\xb1"},
        DecodeCase{"utf8_kanji_then_ascii", true, {"\xe6\xbc\xa2y"},
                   "\x8a\xbfy"},
        DecodeCase{"no_cp932_dropped", true, {"\xc3\xa9\xf0\x9f\x98\x80y"},
                   "y"},
        DecodeCase{"stray_continuation", true, {"\x80y"}, "y"},
        DecodeCase{"overlong_dropped", true, {"\xc0\xaf\xe0\x80\xafy"}, "y"},
        DecodeCase{"surrogate_dropped", true, {"\xed\xa0\x80y"}, "y"},
        DecodeCase{"cut_character_dropped", true, {"\xe3\x81", kPause, "y"},
                   "y"},
        DecodeCase{"character_cut_by_ascii", true, {"\xe3y"}, "y"},
        DecodeCase{"raw_bytes_pass", false, {"\x82\xa0\xe3"}, "\x82\xa0\xe3"},
        DecodeCase{"raw_still_drops_sequences", false, {"\x1b[B\x82"},
                   "\x82"}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      // googletest needs these names unique within the suite and made of letters, digits and
      // underscores.
      return std::string(info.param.name);
    });

TEST(KeyDecoder, HoldsOnlyWhileTheNextByteDecides) {
  KeyDecoder decoder(true);
  decoder.feed(0x1B);
  // The escape may be a key by itself or the start of a sequence, so it is held and not yet
  // offered.
  EXPECT_TRUE(decoder.holding());
  EXPECT_FALSE(decoder.has_key());
  decoder.feed('[');
  EXPECT_TRUE(decoder.holding());
  decoder.feed('A');
  EXPECT_FALSE(decoder.holding());
  // E3 leads a three-byte UTF-8 character, so two more bytes are awaited.
  decoder.feed(0xE3);
  EXPECT_TRUE(decoder.holding());
  decoder.timeout();
  EXPECT_FALSE(decoder.holding());
  // Unlike a lone escape, a character cut short by the timeout yields no key.
  EXPECT_FALSE(decoder.has_key());
}

}  // namespace
}  // namespace zelk
