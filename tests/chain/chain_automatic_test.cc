// Modes a, t, j and b on free text, Japanese and binary clusters
// interleaved after the file's first cluster: each mode takes exactly its
// own, and a chain that runs out ends the program without writing.

#include "chain/chain_automatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chain/classify.h"
#include "chain_fixture.h"

namespace zelk {
namespace {

using test::binary_cluster;
using test::japanese_cluster;
using test::text_bytes;

constexpr uint16_t kFirst = 10;

struct ModeCase {
  const char* name;
  char mode;
  uint32_t clusters;  // the file's size in whole clusters
  uint32_t extra;     // bytes beyond them
  std::vector<uint16_t> chain;  // empty: "reached final cluster"
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ChainAutomatic : public test::ChainTest,
                       public testing::WithParamInterface<ModeCase> {
 protected:
  // 5 free text below the first cluster; above it, free: 12 text, 13
  // binary, 14 Japanese, 16 binary, 17 text, 18 Japanese, 19 text, 20
  // binary, 21 ten text bytes then binary, 22 text but a cluster of the
  // loaded directory; 11 and 15 hold text but are in use.
  void lay_out() {
    const uint32_t c = cluster_bytes();
    used_cluster(kFirst, text_bytes(c));
    free_cluster(5, text_bytes(c));
    used_cluster(11, text_bytes(c));
    free_cluster(12, text_bytes(c, 'b'));
    free_cluster(13, binary_cluster(c));
    free_cluster(14, japanese_cluster(c));
    used_cluster(15, text_bytes(c));
    free_cluster(16, binary_cluster(c));
    free_cluster(17, text_bytes(c, 'c'));
    free_cluster(18, japanese_cluster(c));
    free_cluster(19, text_bytes(c, 'd'));
    free_cluster(20, binary_cluster(c));
    std::vector<uint8_t> head_text = binary_cluster(c);
    for (int i = 0; i < 10; ++i) head_text[static_cast<size_t>(i)] = 'x';
    free_cluster(21, head_text);
    free_cluster(22, text_bytes(c));
    open();
    context_.directory_cluster.insert(22);
  }
};

TEST_P(ChainAutomatic, TakesExactlyTheClustersOfItsMode) {
  const ModeCase& c = GetParam();
  lay_out();
  const uint32_t size = c.clusters * cluster_bytes() + c.extra;
  if (c.chain.empty()) {
    expect_chain_failure(
        [&] { return chain_automatic(context_, size, kFirst, c.mode); },
        "reached final cluster");
    EXPECT_FALSE(wrote_anything());
    return;
  }
  applied(chain_automatic(context_, size, kFirst, c.mode));
  EXPECT_EQ(chain_from(kFirst), c.chain);
  // Every candidate passed over stays free.
  for (uint16_t n : {5, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22}) {
    if (std::find(c.chain.begin(), c.chain.end(), n) == c.chain.end()) {
      EXPECT_EQ(get_fat_entry(context_, n), kFreeCluster) << n;
    }
  }
  EXPECT_EQ(fake_.transcript(), "");
  EXPECT_FALSE(wrote_anything());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChainAutomatic,
    testing::Values(
        ModeCase{"t_text", 't', 4, 0, {10, 12, 17, 19}},
        ModeCase{"j_text_and_japanese", 'j', 6, 0, {10, 12, 14, 17, 18, 19}},
        ModeCase{"b_binary", 'b', 5, 0, {10, 13, 16, 20, 21}},
        ModeCase{"a_every_free_cluster", 'a', 10, 0,
                 {10, 12, 13, 14, 16, 17, 18, 19, 20, 21}},
        // The last cluster is judged on the file's bytes in it only.
        ModeCase{"t_last_cluster_judged_on_its_bytes", 't', 4, 10,
                 {10, 12, 17, 19, 21}},
        ModeCase{"a_one_byte_more", 'a', 1, 1, {10, 12}},
        ModeCase{"a_one_cluster", 'a', 1, 0, {10}},
        ModeCase{"a_empty_file", 'a', 0, 0, {10}},
        ModeCase{"t_runs_out", 't', 5, 0, {}},
        ModeCase{"j_runs_out", 'j', 7, 0, {}},
        ModeCase{"b_runs_out", 'b', 6, 0, {}},
        ModeCase{"a_runs_out_before_the_directory", 'a', 11, 0, {}},
        // Sizes are unsigned: 4 GB - 1 needs more clusters than any disk.
        ModeCase{"a_size_of_4_gb_runs_out", 'a', 0x7FFFFF, 511, {}}),
    [](const testing::TestParamInfo<ModeCase>& info) {
      return std::string(info.param.name);
    });

// The modes' tests on the three codes the judge gives.
TEST(ModeAccepts, FollowsTheHelpScreenWords) {
  struct Row {
    char mode;
    bool binary, japanese, plain;
  };
  const Row rows[] = {{'a', true, true, true},
                      {'t', false, false, true},
                      {'j', false, true, true},
                      {'b', true, false, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(mode_accepts(r.mode, 0), r.binary) << r.mode;
    EXPECT_EQ(mode_accepts(r.mode, JAPANESE_TEXT), r.japanese) << r.mode;
    EXPECT_EQ(mode_accepts(r.mode, PLAIN_TEXT | JAPANESE_TEXT), r.plain)
        << r.mode;
  }
}

// read_and_classify reads the whole cluster whatever it judges.
using ReadAndClassify = test::ChainTest;

TEST_F(ReadAndClassify, JudgesOnlyTheFileBytes) {
  std::vector<uint8_t> bytes = binary_cluster(cluster_bytes());
  for (int i = 0; i < 10; ++i) bytes[static_cast<size_t>(i)] = 'x';
  used_cluster(30, bytes);
  open();
  struct Row {
    int64_t length;
    ClassCode code;
  } rows[] = {{10, 3}, {0, 0}, {-5, 0}, {600, 0}, {512, 0}};
  for (const Row& r : rows) {
    std::fill_n(context_.current_buffer.get(), cluster_bytes(), 0xEE);
    EXPECT_EQ(read_and_classify(context_, 30, r.length), r.code) << r.length;
    EXPECT_EQ(context_.current_class, r.code);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                           context_.current_buffer.get()));
  }
}

// Mode b over long runs of free binary clusters reads each run in
// transfers of up to a megabyte, never a cluster twice and none beyond the
// clusters the file may still take, and still judges cluster by cluster: a
// text cluster inside a run is passed over.
class ModeRuns : public test::ChainTest {};

TEST_F(ModeRuns, ReadsRunsInLargeTransfersAndJudgesEachCluster) {
  const uint32_t c = cluster_bytes();
  used_cluster(kFirst, binary_cluster(c));
  for (uint16_t n = 11; n <= 2600; ++n) free_cluster(n, binary_cluster(c));
  image_.fat(900, 0xFFFF);  // in use: ends the first run
  free_cluster(1500, text_bytes(c));     // judged and passed over
  RecoveryContext& context = open();
  const size_t before = fake_.transfers().size();
  const uint32_t clusters = 2400;
  const ProposedChain chain =
      chain_automatic(context, clusters * c, kFirst, 'b');
  ASSERT_EQ(chain.failure, nullptr);
  ASSERT_EQ(chain.clusters.size(), clusters);
  std::vector<uint16_t> expected{kFirst};
  for (uint16_t n = 11; expected.size() < clusters; ++n) {
    if (n != 900 && n != 1500) expected.push_back(n);
  }
  EXPECT_EQ(std::vector<uint16_t>(chain.clusters.begin(), chain.clusters.end()),
            expected);

  const uint32_t first_data = fake_.drives().parameters(0)->first_data_sector;
  const uint32_t span = (1u << 20) / c;
  std::vector<int> reads(2601, 0);
  size_t transfers = 0;
  for (size_t k = before; k < fake_.transfers().size(); ++k) {
    const FakePlatform::Transfer& t = fake_.transfers()[k];
    if (t.write || t.first_sector < first_data) continue;
    ++transfers;
    EXPECT_LE(t.count, span);
    for (Sector s = t.first_sector; s < t.first_sector + t.count; ++s) {
      ++reads.at(s - first_data + 2);
    }
  }
  for (uint16_t n = 11; n <= expected.back(); ++n) {
    EXPECT_EQ(reads[n], n == 900 ? 0 : 1) << "cluster " << n;
  }
  for (size_t n = expected.back() + 1; n < reads.size(); ++n) {
    EXPECT_EQ(reads[n], 0) << "cluster " << n;
  }
  // 11..899 in one, then 901.. in runs of at most span clusters.
  EXPECT_LE(transfers, 4u);
}

}  // namespace
}  // namespace zelk
