// The content judge: byte kinds and the thresholds at 98, 99 and 100
// percent, and the fast paths checked against a plain byte-by-byte count.

#include "chain/classify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The judge written out step by step, without early exit or wide loads.
ClassCode reference_classify(const uint8_t* b, uint32_t n, uint32_t size) {
  if (n > size) n = size;
  if (n == 0) return 0;
  uint32_t t = 0, k = 0, p = 0, e = 0;
  auto trail = [](uint8_t x) { return x >= 0x40 && x <= 0xFC && x != 0x7F; };
  for (uint32_t i = 0; i < n;) {
    const uint8_t c = b[i];
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D) || c == 0x1B) {
      ++t;
      ++i;
    } else if (c >= 0xA0 && c <= 0xDF) {
      ++k;
      ++i;
    } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xF0)) &&
               i + 1 < size && trail(b[i + 1])) {
      p += 2;
      if (c >= 0xE0) e += 2;
      i += 2;
    } else {
      ++i;
    }
  }
  const uint32_t pt = 100 * t / n, pj = 100 * (t + k + p) / n,
                 pe = 100 * e / n;
  const auto code = static_cast<ClassCode>(
      (pt >= 99 ? 1 : 0) + (pj == 100 || (pj >= 98 && pe <= 2) ? 2 : 0));
  return code;
}

// UTF-8 byte by byte: a byte is a fault when it can be in no sequence, when
// it is a continuation byte and none is due or the other way round, or when
// it is the second byte that makes its sequence overlong, a surrogate or
// past 10FFFFh. Up to three continuation bytes open a buffer that starts
// inside a sequence. Text has no fault and one whole sequence.
bool reference_utf8(const uint8_t* b, uint32_t n) {
  auto plain = [](uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D) || c == 0x1B;
  };
  auto cont = [](uint8_t c) { return c >= 0x80 && c <= 0xBF; };
  auto length = [](uint8_t c) {
    return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                    : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  };
  uint32_t faults = 0, whole = 0;
  bool opening = true;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    opening = opening && i < 3 && cont(c);
    bool due = opening;
    for (uint32_t back = 1; back <= 3 && back <= i; ++back) {
      if (length(b[i - 1 - (back - 1)]) > static_cast<int>(back)) due = true;
    }
    bool bad = !plain(c) && !cont(c) && length(c) == 0;
    if (cont(c) != due) bad = true;
    if (i > 0) {
      const uint8_t lead = b[i - 1];
      if ((lead == 0xE0 && c >= 0x80 && c <= 0x9F) ||
          (lead == 0xED && c >= 0xA0 && c <= 0xBF) ||
          (lead == 0xF0 && c >= 0x80 && c <= 0x8F) ||
          (lead == 0xF4 && c >= 0x90 && c <= 0xBF)) {
        bad = true;
      }
    }
    if (bad) ++faults;
    if (length(c) != 0 && i + static_cast<uint32_t>(length(c)) <= n) ++whole;
  }
  return faults == 0 && whole > 0;
}

ClassCode reference_classify_all(const uint8_t* b, uint32_t n, uint32_t size) {
  const ClassCode code = reference_classify(b, n, size);
  if (n > size) n = size;
  if (n == 0 || (code & PLAIN_TEXT) != 0) return code;
  return static_cast<ClassCode>(code | (reference_utf8(b, n) ? UTF8_TEXT : 0));
}

// Buffers are written as runs: {count, byte} pairs, or a two-byte pair
// repeated.
struct Run {
  uint32_t count;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> build(const std::vector<Run>& runs) {
  std::vector<uint8_t> out;
  for (const Run& run : runs) {
    for (uint32_t i = 0; i < run.count; ++i) {
      out.insert(out.end(), run.bytes.begin(), run.bytes.end());
    }
  }
  return out;
}

struct ClassCase {
  const char* name;
  std::vector<Run> runs;
  uint32_t n;  // judged bytes; the buffer is the runs' bytes
  ClassCode expected;
};

Run text(uint32_t count) { return {count, {'a'}}; }

const std::vector<ClassCase>& class_cases() {
  static const std::vector<ClassCase> cases = {
      // Plain threshold 99, Japanese threshold 98.
      {"plain_99", {text(507), {4, {0x00}}, {1, {0x0D}}}, 512, 3},
      {"plain_98_is_japanese", {text(505), {6, {0x00}}, {1, {0x0D}}}, 512, 2},
      {"exactly_99_of_100", {text(99), {1, {0x00}}}, 100, 3},
      {"exactly_98_of_100", {text(98), {2, {0x00}}}, 100, 2},
      {"97_of_100_is_binary", {text(97), {3, {0x00}}}, 100, 0},
      {"kana_fills_japanese", {text(98), {2, {0xA0}}}, 100, 2},
      {"shift_jis_pairs", {{256, {0x82, 0xA0}}}, 512, 2},
      {"trail_range_ends", {{128, {0x81, 0x40}}, {128, {0x9F, 0xFC}}}, 512, 2},
      // Extended pairs: at most 2 percent below 100, anything at 100.
      {"extended_4_percent_at_99",
       {{11, {0xE0, 0x40}}, text(489), {1, {0x00}}}, 512, 0},
      {"extended_4_percent_at_100", {{11, {0xF0, 0x80}}, text(490)}, 512, 2},
      {"extended_2_percent_at_98", {{1, {0xE0, 0x41}}, text(96), {2, {0x00}}},
       100, 2},
      {"extended_3_percent_at_98", {{1, {0xE5, 0x41}}, text(57), {1, {0x00}}},
       60, 0},
      // A lead byte and what may follow it.
      {"lead_then_3f", {text(98), {1, {0x82, 0x3F}}}, 100, 3},
      {"lead_then_7f", {text(96), {2, {0x82, 0x7F}}}, 100, 0},
      {"lead_then_fd", {text(96), {2, {0x9F, 0xFD}}}, 100, 0},
      {"f1_is_not_a_lead", {text(97), {1, {0xF1, 0x40}}, {1, {'a'}}}, 100, 3},
      // A pair may take the byte after the judged ones: the share can pass
      // 100, and 110 is not 100.
      {"pair_past_judged_end", {text(9), {1, {0x82, 0xA0}}}, 10, 2},
      {"extended_pair_past_end", {text(49), {1, {0xE0, 0x41}}}, 50, 0},
      {"lead_at_buffer_end_is_other", {text(49), {1, {0xE0}}}, 50, 2},
      {"pair_past_end_at_99", {text(99), {1, {0x82, 0xA0}}}, 100, 3},
      // Byte kinds.
      {"control_z_is_other", {text(97), {3, {0x1A}}}, 100, 0},
      {"80_is_other", {text(97), {3, {0x80}}}, 100, 0},
      {"a0_is_kana", {text(97), {3, {0xA0}}}, 100, 2},
      {"df_is_kana_e0_alone_is_other", {text(97), {2, {0xDF}}, {1, {0xE0}}},
       100, 2},
      {"white_space_and_escape",
       {{20, {0x09, 0x0A, 0x0B, 0x0C, 0x0D}}, {1, {0x1B}}}, 101, 3},
      {"near_white_space_is_other",
       {text(97), {1, {0x08}}, {1, {0x0E}}, {1, {0x1C}}}, 100, 0},
      {"del_is_other", {text(97), {3, {0x7F}}}, 100, 0},
      {"f1_to_ff_are_other", {text(97), {1, {0xF1}}, {1, {0xF5}}, {1, {0xFF}}},
       100, 0},
      // Lengths.
      {"nothing_judged", {text(10)}, 0, 0},
      {"only_the_judged_bytes", {text(10), {502, {0x00}}}, 10, 3},
      {"count_beyond_buffer_judges_whole", {text(10), {502, {0x00}}}, 600, 0},
      {"whole_large_cluster", {text(32767), {1, {0x0A}}}, 32768, 3},
      {"binary_large_cluster", {{8192, {0x00, 0x01, 0xFF, 0x90}}}, 32768, 0},
      // UTF-8: multi-byte sequences, cut at either end, and what breaks them.
      // Repeated kana and kanji are Shift-JIS pairs to the other walk too.
      {"utf8_japanese_lines",
       {{20, {0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC, 0xE8, 0xAA, 0x9E, 0xE3, 0x81,
              0xAE, 't', 'e', 'x', 't', '\r', '\n'}}},
       360, 6},
      {"utf8_only", {text(20), {10, {0xC4, 0x80}}}, 40, 4},
      {"utf8_kana_sequences", {{100, {0xE3, 0x81, 0x82}}}, 300, 6},
      {"utf8_accents_are_kana_too", {text(50), {100, {0xC3, 0xA9}}}, 250, 6},
      {"utf8_four_bytes", {text(1), {25, {0xF0, 0x9F, 0x98, 0x80}}}, 101, 6},
      {"utf8_cut_at_start",
       {{1, {0x81, 0x82}}, {100, {0xE3, 0x81, 0x82}}}, 302, 6},
      {"utf8_cut_at_end", {{100, {0xE3, 0x81, 0x82}}, {1, {0xF0, 0x9F}}}, 302,
       6},
      {"utf8_cut_at_judged_end",
       {{100, {0xE3, 0x81, 0x82}}, {1, {0xE3, 0x81, 0x82}}}, 301, 6},
      {"utf8_four_continuations_open", {{4, {0x80}}, {30, {0xE3, 0x81, 0x82}}},
       94, 0},
      {"utf8_one_lone_continuation", {{300, {0xE3, 0x81, 0x82}}, {1, {0x80}}},
       901, 0},
      {"utf8_only_cut_sequences", {{1, {0x81, 0x82}}, text(60), {1, {0xE3}}},
       63, 2},
      {"utf8_overlong_two", {{40, {0xC0, 0x80}}}, 80, 0},
      {"utf8_overlong_three", {{30, {0xE0, 0x80, 0x80}}}, 90, 0},
      {"utf8_overlong_four", {{20, {0xF0, 0x80, 0x80, 0x80}}}, 80, 0},
      {"utf8_surrogate", {{30, {0xED, 0xA0, 0x80}}}, 90, 0},
      {"utf8_past_10ffff", {{20, {0xF4, 0x90, 0x80, 0x80}}}, 80, 0},
      {"utf8_f5_lead", {{20, {0xF5, 0x80, 0x80, 0x80}}}, 80, 0},
      {"utf8_missing_continuation", {{45, {0xE3, 0x81, 'a'}}}, 135, 2},
      {"utf8_large_cluster", {{10922, {0xE6, 0x97, 0xA5}}, text(2)}, 32768, 6},
  };
  return cases;
}

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTable : public testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyTable, GivesTheCode) {
  const ClassCase& c = GetParam();
  const std::vector<uint8_t> buffer = build(c.runs);
  const auto size = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(classify_bytes(buffer.data(), c.n, size), c.expected);
  EXPECT_EQ(reference_classify_all(buffer.data(), c.n, size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTable, testing::ValuesIn(class_cases()),
    [](const testing::TestParamInfo<ClassCase>& info) {
      return std::string(info.param.name);
    });

// The early exit and the wide loads must give exactly the full count, for
// every judged length of every table buffer.
TEST(Classify, EveryPrefixOfTheTableMatchesTheFullCount) {
  for (const ClassCase& c : class_cases()) {
    const std::vector<uint8_t> buffer = build(c.runs);
    const auto size = static_cast<uint32_t>(buffer.size());
    const uint32_t step = size > 4096 ? 97 : 1;
    for (uint32_t n = 0; n <= size + 1; n += step) {
      ASSERT_EQ(classify_bytes(buffer.data(), n, size),
                reference_classify_all(buffer.data(), n, size))
          << c.name << " n=" << n;
    }
  }
}

// Buffers with a share of other bytes around the 2 percent where the early
// exit may fire, in three styles: plain text; text with kana and stray lead
// bytes; Shift-JIS pairs (extended ones too) with kana and ASCII. Lengths
// vary so that runs cross the 16-byte and 64-byte load borders anywhere.
std::vector<uint8_t> mixture(std::mt19937& random, int style, uint32_t size) {
  static const uint8_t others[] = {0x00, 0x1A, 0x7F, 0x80, 0xFF, 0x08, 0xF5};
  static const uint8_t plain[] = {'x', ' ', '\n', '\r', 0x1B, 0x40, 0x7E, '\t'};
  const uint32_t permille = random() % 40;  // 0 to 4 percent other bytes
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const uint32_t roll = random() % 1000;
    if (roll < permille) {
      out.push_back(others[random() % sizeof others]);
    } else if (style == 0) {
      out.push_back(plain[random() % sizeof plain]);
    } else if (style == 1) {
      out.push_back(roll % 50 == 0 ? static_cast<uint8_t>(0x81 + random() % 0x70)
                                   : plain[random() % sizeof plain]);
    } else if (roll % 16 == 0) {
      out.push_back(roll % 8 == 0 ? 0xB1 : plain[random() % sizeof plain]);
    } else {
      const uint8_t lead = roll % 64 == 1
                               ? static_cast<uint8_t>(0xE0 + random() % 17)
                               : static_cast<uint8_t>(0x81 + random() % 31);
      const uint8_t trail = static_cast<uint8_t>(0x40 + random() % 0xBD);
      out.push_back(lead);
      out.push_back(trail);  // 0x7F among them: a broken pair
    }
  }
  out.resize(size);
  return out;
}

TEST(Classify, MixturesAroundTheThresholdsMatchTheFullCount) {
  std::mt19937 random(20240611);
  uint32_t seen[3][8] = {};
  for (int round = 0; round < 6000; ++round) {
    const int style = round % 3;
    const uint32_t size = round % 4 == 0 ? 512 : 64 + random() % 2048;
    const std::vector<uint8_t> buffer = mixture(random, style, size);
    const uint32_t n = random() % 4 == 0 ? random() % (size + 1) : size;
    const ClassCode code = reference_classify_all(buffer.data(), n, size);
    ASSERT_EQ(classify_bytes(buffer.data(), n, size), code)
        << "round " << round;
    ++seen[style][code];
  }
  // The mixtures reach every code the judge gives.
  EXPECT_GT(seen[0][3], 100u);
  EXPECT_GT(seen[0][2], 100u);
  EXPECT_GT(seen[0][0], 100u);
  EXPECT_GT(seen[2][2], 100u);
  EXPECT_GT(seen[2][0], 100u);
}


// Shift-JIS text as it comes, with what breaks it: pairs led by 81h..9Fh and
// E0h..F0h with trails across 40h..FCh (7Fh and bytes outside the range
// among them), half-width kana, ASCII, runs of bytes that may be leads and
// trails alike (the walk's parity hangs on where such a run starts), and
// runs of random bytes.
std::vector<uint8_t> shift_jis(std::mt19937& random, uint32_t size) {
  const uint32_t broken = random() % 80;    // permille of broken pieces
  const uint32_t extended = random() % 60;  // permille of E0h..F0h leads
  auto any = [&](uint32_t low, uint32_t high) {
    return static_cast<uint8_t>(low + random() % (high - low + 1));
  };
  auto lead = [&] {
    return random() % 1000 < extended ? any(0xE0, 0xF0) : any(0x81, 0x9F);
  };
  // Some buffers are ASCII with a rare piece of the rest: the plain share
  // then lies around 99 and trails that are ASCII bytes must not count.
  const uint32_t ascii_gap = random() % 3 == 0 ? 50 + random() % 200 : 0;
  std::vector<uint8_t> out;
  while (out.size() < size) {
    if (ascii_gap != 0 && random() % ascii_gap != 0) {
      out.push_back(any(0x20, 0x7E));
      continue;
    }
    const uint32_t roll = random() % 1000;
    if (roll < broken) {
      switch (random() % 4) {
        case 0:
          out.push_back(lead());
          out.push_back(any(0x00, 0x3F));
          break;
        case 1:
          out.push_back(lead());
          out.push_back(random() % 2 ? 0x7F : any(0xFD, 0xFF));
          break;
        case 2:
          for (uint32_t k = random() % 6; k > 0; --k) out.push_back(any(0, 255));
          break;
        default:
          out.push_back(random() % 2 ? 0x80 : 0x00);
          break;
      }
    } else if (roll < 60) {
      // Leads that are trails too, then a byte that is only a trail.
      for (uint32_t k = 1 + random() % 9; k > 0; --k) out.push_back(lead());
      out.push_back(random() % 2 ? any(0x40, 0x7E) : any(0xA0, 0xDF));
    } else if (roll < 140) {
      out.push_back(any(0xA1, 0xDF));
    } else if (roll < 300) {
      for (uint32_t k = random() % 40; k > 0; --k) {
        out.push_back(any(0x20, 0x7E));
      }
      out.push_back(random() % 2 ? '\r' : '\n');
    } else {
      out.push_back(lead());
      const bool low_trail = ascii_gap != 0 || random() % 3 == 0;
      out.push_back(low_trail ? any(0x40, 0x7E) : any(0x80, 0xFC));
    }
  }
  out.resize(size);
  return out;
}

TEST(Classify, ShiftJisTextMatchesTheFullCountAtEveryLength) {
  std::mt19937 random(19830901);
  uint32_t seen[8] = {};
  for (int round = 0; round < 400; ++round) {
    const uint32_t size = 1 + random() % 400;
    const std::vector<uint8_t> buffer = shift_jis(random, size);
    for (uint32_t n = 0; n <= size; ++n) {
      const ClassCode code = reference_classify_all(buffer.data(), n, size);
      ASSERT_EQ(classify_bytes(buffer.data(), n, size), code)
          << "round " << round << " n=" << n;
      ++seen[code];
    }
  }
  // Every code is reached.
  EXPECT_GT(seen[0], 1000u);
  EXPECT_GT(seen[2], 1000u);
  EXPECT_GT(seen[3], 1000u);
}

// UTF-8 text with ASCII runs, sequences of every length and, now and then,
// a broken piece: a lone or missing continuation, an overlong or surrogate
// sequence, a byte that is in no sequence.
std::vector<uint8_t> utf8(std::mt19937& random, uint32_t size) {
  static const std::vector<std::vector<uint8_t>> pieces = {
      {0xC3, 0xA9}, {0xE3, 0x81, 0x82}, {0xE6, 0x97, 0xA5}, {0xF0, 0x9F, 0x98, 0x80},
      {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF}, {0xF4, 0x8F, 0xBF, 0xBF}};
  static const std::vector<std::vector<uint8_t>> broken = {
      {0x80}, {0xE3, 0x81}, {0xC0, 0xAF}, {0xE0, 0x9F, 0x80}, {0xED, 0xA0, 0x80},
      {0xF4, 0x90, 0x80, 0x80}, {0xFF}, {0x00}, {0xC2}};
  const uint32_t permille = random() % 3 == 0 ? 0 : random() % 4;
  const uint32_t ascii = random() % 4 == 0 ? 90 : random() % 50;  // percent
  std::vector<uint8_t> out;
  if (random() % 4 == 0) out.push_back(0xA9);  // cut at the start
  while (out.size() < size) {
    const uint32_t roll = random() % 1000;
    const std::vector<uint8_t>& piece =
        roll < permille ? broken[random() % broken.size()]
        : roll % 100 < ascii ? std::vector<uint8_t>{static_cast<uint8_t>(0x20 + random() % 95)}
                             : pieces[random() % pieces.size()];
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size);  // may cut the last sequence
  return out;
}

TEST(Classify, Utf8TextMatchesTheFullCount) {
  std::mt19937 random(20260101);
  uint32_t seen[8] = {};
  for (int round = 0; round < 3000; ++round) {
    const uint32_t size = round % 5 == 0 ? 4096 : 1 + random() % 2048;
    const std::vector<uint8_t> buffer = utf8(random, size);
    for (int k = 0; k < 4; ++k) {
      const uint32_t n = k == 0 ? size : random() % (size + 1);
      const ClassCode code = reference_classify_all(buffer.data(), n, size);
      ASSERT_EQ(classify_bytes(buffer.data(), n, size), code)
          << "round " << round << " n=" << n;
      ++seen[code];
    }
  }
  EXPECT_GT(seen[4] + seen[6], 1000u);
  EXPECT_GT(seen[0], 1000u);
}

// ASCII, Shift-JIS and binary clusters get the code they always got: the
// UTF-8 bit never joins it.
TEST(Classify, TodaysClustersKeepTheirCode) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const std::vector<uint8_t> buffer =
        round % 3 == 0 ? shift_jis(random, 4096) : mixture(random, round % 3, 4096);
    ASSERT_EQ(classify_bytes(buffer.data(), 4096, 4096),
              reference_classify(buffer.data(), 4096, 4096))
        << "round " << round;
  }
  std::vector<uint8_t> binary(32768);
  for (auto& b : binary) b = static_cast<uint8_t>(random());
  EXPECT_EQ(classify_bytes(binary.data(), 32768, 32768), 0);
}

TEST(Classify, LongShiftJisTextMatchesTheFullCount) {
  std::mt19937 random(7);
  uint32_t seen[8] = {};
  for (int round = 0; round < 600; ++round) {
    const uint32_t size = round % 5 == 0 ? 32768 : 400 + random() % 4096;
    const std::vector<uint8_t> buffer = shift_jis(random, size);
    // The judged end falls anywhere, and just at or before a 64-byte border.
    for (int k = 0; k < 6; ++k) {
      const uint32_t border = 64 * (1 + random() % 64) - random() % 2;
      const uint32_t n = k == 0  ? size
                         : k % 2 ? random() % (size + 1)
                                 : std::min(size, border);
      const ClassCode code = reference_classify_all(buffer.data(), n, size);
      ASSERT_EQ(classify_bytes(buffer.data(), n, size), code)
          << "round " << round << " n=" << n;
      ++seen[code];
    }
  }
  EXPECT_GT(seen[0], 100u);
  EXPECT_GT(seen[2], 100u);
  EXPECT_GT(seen[3], 100u);
}

}  // namespace
// Every way of judging the processor runs gives the code of the byte by
// byte one: each byte value just under and just over the count where the
// early exit may settle code 0, placed apart or in a run, in text or among
// other kinds; random bytes; and the generators above, at lengths that end
// anywhere in a 32-byte load.
TEST(Classify, EveryWayOfJudgingGivesTheByteByByteCode) {
  std::vector<Judge> judges = {Judge::kSse2, Judge::kAvx2};
  judges.erase(std::remove_if(judges.begin(), judges.end(),
                              [](Judge j) { return !judge_available(j); }),
               judges.end());
  if (judges.empty()) GTEST_SKIP() << "no vector judge on this processor";
  std::vector<std::vector<uint8_t>> buffers;
  // 4096 judged bytes allow 82 "other" ones before the code is surely 0.
  for (int value = 0; value < 256; ++value) {
    for (uint32_t count : {81u, 82u, 83u, 700u}) {
      for (const uint8_t filler : {uint8_t{'x'}, uint8_t{0xB1}, uint8_t{0x82}}) {
        std::vector<uint8_t> apart(4096, filler);
        for (uint32_t k = 0; k < count; ++k) {
          apart[(k * 4093u) % 4096] = static_cast<uint8_t>(value);
        }
        buffers.push_back(apart);
        std::vector<uint8_t> run(4096, filler);
        std::fill_n(run.begin() + 64 * (value % 50), count,
                    static_cast<uint8_t>(value));
        buffers.push_back(run);
      }
    }
  }
  std::mt19937 random(20270102);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 5000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    buffers.push_back(bytes);
    const auto size = static_cast<uint32_t>(64 + random() % 4096);
    buffers.push_back(mixture(random, round % 3, size));
    buffers.push_back(shift_jis(random, size));
    buffers.push_back(utf8(random, size));
  }
  for (const ClassCase& c : class_cases()) buffers.push_back(build(c.runs));
  uint32_t seen[8] = {};
  for (size_t i = 0; i < buffers.size(); ++i) {
    const std::vector<uint8_t>& buffer = buffers[i];
    const auto size = static_cast<uint32_t>(buffer.size());
    for (const uint32_t n : {size, size - size % 64, size - size % 32 + 1,
                             size / 2, size + 1}) {
      const ClassCode expected =
          classify_bytes_by(Judge::kScalar, buffer.data(), n, size);
      ++seen[expected & 7];
      for (const Judge judge : judges) {
        ASSERT_EQ(classify_bytes_by(judge, buffer.data(), n, size), expected)
            << "buffer " << i << " n=" << n << " judge "
            << static_cast<int>(judge);
      }
    }
  }
  // The byte-by-byte judge is the full count itself.
  for (const ClassCase& c : class_cases()) {
    const std::vector<uint8_t> buffer = build(c.runs);
    const auto size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(classify_bytes_by(Judge::kScalar, buffer.data(), c.n, size),
              reference_classify_all(buffer.data(), c.n, size))
        << c.name;
  }
  EXPECT_GT(seen[0], 1000u);
  EXPECT_GT(seen[2], 100u);
  EXPECT_GT(seen[3], 100u);
  EXPECT_GT(seen[4], 10u);
}

}  // namespace zelk
