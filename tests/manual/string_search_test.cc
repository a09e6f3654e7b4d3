// The search text's escapes and the test of one cluster buffer, including
// matches that touch the buffer's ends and the edges of the fast scans'
// 64- and 32-byte blocks. The search over the disk is in the manual mode's
// tests.

#include "manual/string_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(UnescapeSearchText, Escapes) {
  const struct {
    const char* typed;
    const char* result;
  } cases[] = {
      {"\\n", "\n"},          {"a\\\\b", "a\\b"},    {"a\\xb", "ab"},
      {"abc\\", "abc"},       {"\\", ""},            {"\\\\\\n", "\\\n"},
      {"plain", "plain"},     {"\\q\\n\\", "\n"},    {"\x82\\n", "\x82\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char text[128];
    std::strcpy(text, c.typed);
    unescape_search_text(text);
    EXPECT_STREQ(text, c.result) << c.typed;
  }
}

bool find(const std::string& buffer, const char* text, uint32_t length) {
  return find_text_in_buffer(reinterpret_cast<const uint8_t*>(buffer.data()),
                             text, length);
}

TEST(FindTextInBuffer, MatchesOnlyWhollyInsideTheLength) {
  std::string buffer(2048, '.');
  buffer[2047] = 'Z';
  buffer.replace(1000, 5, "hello");
  EXPECT_TRUE(find(buffer, "Z", 2048));      // the very last byte
  EXPECT_FALSE(find(buffer, "Z", 2047));
  EXPECT_TRUE(find(buffer, "hello", 2048));
  EXPECT_TRUE(find(buffer, "hello", 1005));  // ends at the length
  EXPECT_FALSE(find(buffer, "hello", 1004));
  EXPECT_FALSE(find(buffer, "Hello", 2048));  // case matters
  EXPECT_FALSE(find(buffer, "", 2048));
  EXPECT_TRUE(find(buffer, ".", 1));
  EXPECT_FALSE(find(buffer, "..", 1));  // longer than the length
  EXPECT_TRUE(find(buffer, ".Z", 2048));
}

TEST(FindTextInBuffer, AgreesWithAPlainSearchAtEveryPlace) {
  // Every start position across several 64- and 32-byte blocks and the
  // scalar remainder, texts of 2 to 40 bytes, bytes from 80h up included.
  std::mt19937 random(7);
  for (size_t length : {2u, 31u, 32u, 33u, 64u, 95u, 127u, 128u, 129u, 200u}) {
    for (size_t n : {2u, 3u, 17u, 33u, 40u}) {
      if (n > length) continue;
      std::string needle;
      for (size_t i = 0; i < n; ++i) {
        needle.push_back(static_cast<char>(0x80 + random() % 3));
      }
      for (size_t at = 0; at + n <= length; ++at) {
        std::string buffer(length + 8, '\x81');  // slack after the length
        buffer.replace(at, n, needle);
        ASSERT_TRUE(find(buffer, needle.c_str(),
                         static_cast<uint32_t>(length)))
            << length << " " << n << " " << at;
        // Cut off the last byte of the match: only an earlier copy may match.
        std::string cut = buffer.substr(0, at + n - 1);
        const bool expected = cut.find(needle) != std::string::npos;
        ASSERT_EQ(find(buffer, needle.c_str(),
                       static_cast<uint32_t>(at + n - 1)),
                  expected)
            << length << " " << n << " " << at;
      }
    }
  }
}

TEST(FindTextInBuffer, FirstAndLastBytesMatchingIsNotEnough) {
  std::string buffer(256, 'a');
  EXPECT_FALSE(find(buffer, "abba", 256));
  buffer.replace(250, 4, "abba");
  EXPECT_TRUE(find(buffer, "abba", 256));
  EXPECT_FALSE(find(buffer, "\n", 256));
}

}  // namespace
}  // namespace zelk
