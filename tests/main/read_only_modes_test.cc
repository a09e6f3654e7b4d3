// Every chaining mode, and the folder chain, over a volume whose store
// refuses every write: each proposes its chain from reads alone, leaves the
// FAT image as it was, and proposes the same chain again when asked twice
// (a second opinion costs nothing); only the chain transaction changes the
// FAT.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chain/chain_directory.h"
#include "chain/chain_fixture.h"
#include "chain/classify.h"
#include "recover/chain_transaction.h"
#include "os/byte_order.h"
#include "volume/drive_map.h"
#include "volume/short_entry.h"
#include "dialog/chain_modes.h"

namespace zelk {
namespace {

using test::binary_cluster;
using test::text_bytes;

constexpr uint16_t kFirst = 10;

// Refuses each write as a write-protected disk does, and counts them.
class RefuseWrites : public TransferObserver {
 public:
  int before(Kind kind, int, Sector, uint32_t) override {
    if (kind != Kind::Write) return kTransferOk;
    ++writes;
    return kWriteProtected;
  }
  void after(Kind, int, Sector, uint32_t, int) override {}
  int writes = 0;
};

struct ModeRun {
  const char* name;
  char key;
  const char* answers;           // typed into the manual mode
  std::vector<Cluster> expected;  // empty: the mode gives up
};

void PrintTo(const ModeRun& r, std::ostream* os) { *os << r.name; }

class ReadOnlyModes : public test::ChainTest,
                      public testing::WithParamInterface<ModeRun> {
 protected:
  // The file's first cluster 10 holds text; above it 11 binary, 12 text,
  // 13 in use, 14 text, 15 binary, and every other cluster in use.
  void SetUp() override {
    const uint32_t c = cluster_bytes();
    used_cluster(kFirst, text_bytes(c));
    free_cluster(11, binary_cluster(c));
    free_cluster(12, text_bytes(c, 'b'));
    used_cluster(13, text_bytes(c));
    free_cluster(14, text_bytes(c, 'c'));
    free_cluster(15, binary_cluster(c));
    open();
    fake_.set_transfer_hook(&refuse_);
  }

  ProposedChain propose(char key, uint32_t size) {
    read_and_classify(context_, kFirst, size);
    return find_chain_mode(key)->propose(context_, size, kFirst);
  }

  RefuseWrites refuse_;
};

TEST_P(ReadOnlyModes, ProposeWithoutWritingAndAgainAlike) {
  const ModeRun& run = GetParam();
  const uint32_t size = 3 * cluster_bytes();
  const std::vector<uint8_t> image_before = fake_.image(0);
  fake_.answer(std::string(run.answers) + run.answers);

  const ProposedChain first = propose(run.key, size);
  EXPECT_FALSE(context_.fat->changed());
  EXPECT_TRUE(context_.draft.empty());
  for (Cluster n : {11, 12, 14, 15}) {
    EXPECT_EQ(get_fat_entry(context_, n), kFreeCluster) << n;
  }
  const ProposedChain second = propose(run.key, size);
  EXPECT_EQ(first.clusters, second.clusters);
  if (run.expected.empty()) {
    EXPECT_NE(first.failure, nullptr);
  } else {
    EXPECT_EQ(first.failure, nullptr);
    EXPECT_EQ(first.clusters, run.expected);
  }
  EXPECT_EQ(refuse_.writes, 0);
  EXPECT_EQ(fake_.image(0), image_before);

  // The transaction alone links the proposal into the FAT image.
  if (!first.clusters.empty()) {
    apply_chain(context_, first);
    EXPECT_TRUE(context_.fat->changed());
    std::vector<uint16_t> linked(first.clusters.begin(), first.clusters.end());
    EXPECT_EQ(chain_from(kFirst), linked);
  }
}

const ModeRun kRuns[] = {
    {"automatic", 'a', "", {10, 11, 12}}, {"text", 't', "", {10, 12, 14}},
    {"japanese", 'j', "", {10, 12, 14}},  {"binary", 'b', "", {10, 11, 15}},
    {"lzh", 'l', "", {}},
    // No format's signature in the text: the mode of its class, t.
    {"format", 'f', "", {10, 12, 14}},
    {"manual", 'm', "yy", {10, 11, 12}},
};

INSTANTIATE_TEST_SUITE_P(EveryMode, ReadOnlyModes, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<ModeRun>& info) {
                           return std::string(info.param.name);
                         });

// A folder's cluster: "." and ".." when it is the first, then deleted empty
// files up to `slots`, then never-used slots.
std::vector<uint8_t> folder_bytes(uint32_t bytes, Cluster self, size_t slots) {
  std::vector<uint8_t> cluster(bytes, 0);
  for (size_t k = 0; k < slots; ++k) {
    uint8_t* s = cluster.data() + k * kDirEntryBytes;
    const bool dots = self != 0 && k < 2;
    std::memcpy(s, !dots ? "?FILE   TXT" : k == 0 ? ".          "
                                                : "..         ",
                11);
    if (!dots) s[kEntryName] = kDeletedMark;
    s[kEntryAttribute] = dots ? kAttributeDirectory : 0x20;
    if (dots && k == 0) {
      store_le16(s + kEntryFirstCluster, static_cast<uint16_t>(self));
    }
  }
  return cluster;
}

// The folder chain, which no key of the table names, under the same
// refusal: a deleted folder at 20 (full) and 21 (its end).
using ReadOnlyFolderChain = test::ChainTest;

TEST_F(ReadOnlyFolderChain, ProposesWithoutWritingAndAgainAlike) {
  const uint32_t c = cluster_bytes();
  free_cluster(20, folder_bytes(c, 20, c / kDirEntryBytes));
  free_cluster(21, folder_bytes(c, 0, 2));
  open();
  RefuseWrites refuse;
  fake_.set_transfer_hook(&refuse);
  const std::vector<uint8_t> image_before = fake_.image(0);

  const FolderChain first = find_folder_chain(context_, 20, 0);
  EXPECT_EQ(first.clusters, (std::vector<Cluster>{20, 21}));
  EXPECT_EQ(first.end, ChainEnd::kNeverUsedSlot);
  EXPECT_EQ(find_folder_chain(context_, 20, 0).clusters, first.clusters);
  EXPECT_FALSE(context_.fat->changed());
  EXPECT_EQ(refuse.writes, 0);
  EXPECT_EQ(fake_.image(0), image_before);

  apply_chain(context_, proposed_chain(first));
  EXPECT_EQ(chain_from(20), (std::vector<uint16_t>{20, 21}));
}

// A mode added to the table without a run here would escape the check.
TEST(ReadOnlyModesCover, EveryModeOfTheTable) {
  std::string keys;
  for (const ModeRun& run : kRuns) keys += run.key;
  EXPECT_EQ(keys, chain_mode_keys());
}

}  // namespace
}  // namespace zelk
