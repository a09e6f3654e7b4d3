// The directory slot parser on single slots and whole clusters, and the
// walk of a deleted folder's chain over a floppy laid out cluster by
// cluster: what is stepped over, what ends the chain.

#include "chain/chain_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chain/chain_fixture.h"
#include "os/byte_order.h"

namespace zelk {
namespace {

using Slot = std::vector<uint8_t>;
using test::binary_cluster;

Slot slot(const char* name11, uint8_t attribute, uint16_t cluster,
          uint32_t size, uint16_t time = test::fat_time(12, 34, 56),
          uint16_t date = test::fat_date(1991, 5, 12)) {
  Slot s(32, 0);
  std::memcpy(s.data(), name11, 11);
  s[11] = attribute;
  store_le16(s.data() + 22, time);
  store_le16(s.data() + 24, date);
  store_le16(s.data() + 26, cluster);
  store_le32(s.data() + 28, size);
  return s;
}

Slot long_name_part(uint8_t order) {
  Slot s(32, 0);
  s[0] = order;
  s[11] = 0x0F;
  for (int k : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) s[k] = 'a';
  return s;
}

SlotLimits floppy_limits() {
  SlotLimits limits;
  limits.highest = 2848;
  limits.cluster_bytes = 512;
  return limits;
}

struct SlotCase {
  const char* name;
  Slot bytes;
  bool parses;
};
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

Slot with(Slot s, size_t at, uint8_t value) {
  s[at] = value;
  return s;
}

const Slot kFile = slot("REPORT  TXT", 0x20, 40, 1500);

class SlotParser : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotParser, JudgesOneSlot) {
  EXPECT_EQ(is_directory_slot(GetParam().bytes.data(), floppy_limits()),
            GetParam().parses);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotParser,
    testing::Values(
        SlotCase{"live_file", kFile, true},
        SlotCase{"deleted_file", with(kFile, 0, 0xE5), true},
        SlotCase{"escaped_e5", with(kFile, 0, 0x05), true},
        SlotCase{"empty_file", slot("EMPTY   DAT", 0x20, 0, 0), true},
        SlotCase{"folder", slot("DOCS       ", 0x10, 9, 0), true},
        SlotCase{"label", slot("MY DISK    ", 0x08, 0, 0), true},
        SlotCase{"never_used", Slot(32, 0), true},
        SlotCase{"long_name_last_part", long_name_part(0x42), true},
        SlotCase{"long_name_deleted", long_name_part(0xE5), true},
        SlotCase{"never_used_with_bytes", with(Slot(32, 0), 31, 1), false},
        SlotCase{"long_name_part_21", long_name_part(0x15), false},
        SlotCase{"long_name_with_cluster", with(long_name_part(1), 26, 5),
                 false},
        SlotCase{"reserved_attribute_bit", with(kFile, 11, 0x60), false},
        SlotCase{"space_first", with(kFile, 0, ' '), false},
        SlotCase{"star_in_name", with(kFile, 3, '*'), false},
        SlotCase{"control_in_extension", with(kFile, 9, 0x01), false},
        SlotCase{"seconds_past_58",
                 slot("A       TXT", 0x20, 40, 10, 0x001E), false},
        SlotCase{"hour_24", slot("A       TXT", 0x20, 40, 10, 24 << 11),
                 false},
        SlotCase{"month_13",
                 slot("A       TXT", 0x20, 40, 10, 0, (11 << 9) | (13 << 5) | 1),
                 false},
        SlotCase{"day_0",
                 slot("A       TXT", 0x20, 40, 10, 0, (11 << 9) | (5 << 5)),
                 false},
        SlotCase{"cluster_1", slot("A       TXT", 0x20, 1, 10), false},
        SlotCase{"cluster_past_the_volume", slot("A       TXT", 0x20, 2849, 10),
                 false},
        SlotCase{"high_word_on_fat12", with(kFile, 20, 1), false},
        SlotCase{"folder_with_a_size", slot("DOCS       ", 0x10, 9, 512),
                 false},
        SlotCase{"size_without_cluster", slot("A       TXT", 0x20, 0, 10),
                 false},
        SlotCase{"larger_than_the_volume",
                 slot("A       TXT", 0x20, 40, 2847u * 512 + 1), false}),
    [](const testing::TestParamInfo<SlotCase>& info) {
      return std::string(info.param.name);
    });

// A cluster of 16 slots: the given ones, then never-used ones.
std::vector<uint8_t> cluster_of(const std::vector<Slot>& slots) {
  std::vector<uint8_t> bytes(512, 0);
  for (size_t k = 0; k < slots.size(); ++k) {
    std::memcpy(bytes.data() + k * 32, slots[k].data(), 32);
  }
  return bytes;
}

std::vector<Slot> full_of_files(size_t count, uint16_t first_cluster) {
  std::vector<Slot> slots;
  for (size_t k = 0; k < count; ++k) {
    std::string name = "F" + std::to_string(100 + k) + "    TXT";
    Slot s = slot(name.c_str(), 0x20,
                  static_cast<uint16_t>(first_cluster + k), 100);
    s[0] = 0xE5;
    slots.push_back(s);
  }
  return slots;
}

Slot dot(uint16_t self) { return slot(".          ", 0x10, self, 0); }
Slot dot_dot(uint16_t parent) { return slot("..         ", 0x10, parent, 0); }

TEST(ClusterLook, FirstClusterNeedsItsDotsPointingRight) {
  const SlotLimits limits = floppy_limits();
  std::vector<Slot> slots = {dot(10), dot_dot(0), kFile};
  std::vector<uint8_t> bytes = cluster_of(slots);
  EXPECT_EQ(look_at_first_cluster(bytes.data(), 512, 10, 0, limits),
            ClusterLook::kDirectoryEnd);
  EXPECT_EQ(look_at_first_cluster(bytes.data(), 512, 11, 0, limits),
            ClusterLook::kNotDirectory);
  EXPECT_EQ(look_at_first_cluster(bytes.data(), 512, 10, 7, limits),
            ClusterLook::kNotDirectory);
  // A later cluster never opens with ".".
  EXPECT_EQ(look_at_later_cluster(bytes.data(), 512, limits),
            ClusterLook::kNotDirectory);

  // On FAT32 ".." of a folder in the root holds 0, not the root's cluster.
  SlotLimits fat32 = limits;
  fat32.fat_type = FatType::Fat32;
  fat32.root_cluster = 2;
  EXPECT_EQ(look_at_first_cluster(bytes.data(), 512, 10, 2, fat32),
            ClusterLook::kDirectoryEnd);
}

TEST(ClusterLook, LaterClusterFullEndingOrNot) {
  const SlotLimits limits = floppy_limits();
  std::vector<uint8_t> full = cluster_of(full_of_files(16, 40));
  EXPECT_EQ(look_at_later_cluster(full.data(), 512, limits),
            ClusterLook::kDirectory);
  std::vector<uint8_t> ending = cluster_of(full_of_files(3, 40));
  EXPECT_EQ(look_at_later_cluster(ending.data(), 512, limits),
            ClusterLook::kDirectoryEnd);
  // Bytes after the first never-used slot: not a directory's.
  ending[5 * 32 + 7] = 'x';
  EXPECT_EQ(look_at_later_cluster(ending.data(), 512, limits),
            ClusterLook::kNotDirectory);
  // A zeroed cluster has no entry that would have made the folder grow.
  std::vector<uint8_t> zero(512, 0);
  EXPECT_EQ(look_at_later_cluster(zero.data(), 512, limits),
            ClusterLook::kNotDirectory);
  // Text is no directory.
  std::vector<uint8_t> text(512, 'a');
  EXPECT_EQ(look_at_later_cluster(text.data(), 512, limits),
            ClusterLook::kNotDirectory);
}

// A deleted folder in the root at cluster 10 on a floppy whose clusters are
// all in use but those the test frees.
class FolderWalk : public test::ChainTest {
 protected:
  void folder_cluster(uint16_t n, const std::vector<Slot>& slots) {
    free_cluster(n, cluster_of(slots));
  }
  std::vector<Cluster> walk(ChainEnd* end = nullptr, Cluster* stop = nullptr) {
    open();
    FolderChain chain = find_folder_chain(context_, 10, 0);
    if (end != nullptr) *end = chain.end;
    if (stop != nullptr) *stop = chain.stop;
    return chain.clusters;
  }
};

Slot deleted(Slot s) {
  s[0] = 0xE5;
  return s;
}

// 10: ".", "..", 13 files on 11..23 and SUB at 24, full. SUB: 24 (full,
// files on 25..38) and 39 (files on 40 and 41, then the end). 42: the
// folder's second cluster. The walk steps over the files and the whole of
// SUB, whose second cluster looks like a later cluster of any folder.
TEST_F(FolderWalk, StepsOverTheFilesAndEverythingBelowASubfolder) {
  std::vector<Slot> first = {dot(10), dot_dot(0)};
  for (const Slot& s : full_of_files(13, 11)) first.push_back(s);
  first.push_back(deleted(slot("SUB        ", 0x10, 24, 0)));
  folder_cluster(10, first);
  std::vector<Slot> sub = {dot(24), dot_dot(10)};
  for (const Slot& s : full_of_files(14, 25)) sub.push_back(s);
  folder_cluster(24, sub);
  folder_cluster(39, full_of_files(2, 40));
  folder_cluster(42, full_of_files(1, 43));
  for (uint16_t n : {11, 23, 25, 38, 40, 41, 43}) {
    free_cluster(n, binary_cluster(512));
  }
  for (uint16_t n = 12; n < 23; ++n) free_cluster(n);
  for (uint16_t n = 26; n < 38; ++n) free_cluster(n);

  ChainEnd end{};
  EXPECT_EQ(walk(&end), (std::vector<Cluster>{10, 42}));
  EXPECT_EQ(end, ChainEnd::kNeverUsedSlot);
}

// The folder's first cluster is full; the next cluster not stepped over
// belongs to a live file: the chain ends there and says where.
TEST_F(FolderWalk, ClusterInUseEndsTheChain) {
  std::vector<Slot> first = {dot(10), dot_dot(0)};
  for (const Slot& s : full_of_files(14, 11)) first.push_back(s);
  folder_cluster(10, first);
  for (uint16_t n = 11; n <= 24; ++n) free_cluster(n, binary_cluster(512));
  used_cluster(25, cluster_of(full_of_files(2, 60)));  // looks like slots

  ChainEnd end{};
  Cluster stop = 0;
  EXPECT_EQ(walk(&end, &stop), std::vector<Cluster>{10});
  EXPECT_EQ(end, ChainEnd::kInUse);
  EXPECT_EQ(stop, 25u);
}

// Some systems write a file before the folder grows by the cluster that
// takes its entry: 25 and 26 hold FILE's bytes, 27 names it. The cluster
// after the gap is taken only when it names what lies in the gap.
struct GapCase {
  const char* name;
  uint16_t named_cluster;  // FILE's first cluster as cluster 27 gives it
  std::vector<Cluster> chain;
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class FolderGap : public FolderWalk,
                  public testing::WithParamInterface<GapCase> {};

TEST_P(FolderGap, TakesTheClusterAfterAFileOnlyWhenItNamesIt) {
  std::vector<Slot> first = {dot(10), dot_dot(0)};
  for (const Slot& s : full_of_files(14, 11)) first.push_back(s);
  folder_cluster(10, first);
  for (uint16_t n = 11; n <= 26; ++n) free_cluster(n, binary_cluster(512));
  folder_cluster(27, {deleted(slot("FILE    TXT", 0x20,
                                   GetParam().named_cluster, 1024))});
  EXPECT_EQ(walk(), GetParam().chain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderGap,
    testing::Values(GapCase{"names_the_gap", 25, {10, 27}},
                    GapCase{"names_something_else", 50, {10}},
                    GapCase{"leaves_part_of_the_gap", 26, {10}}),
    [](const testing::TestParamInfo<GapCase>& info) {
      return std::string(info.param.name);
    });

// The look-ahead past a full cluster has one budget for the run; once it
// is spent, a folder ends at its full cluster and the run is told once.
TEST_F(FolderWalk, TheLookAheadBudgetIsOneForTheRun) {
  std::vector<Slot> first = {dot(10), dot_dot(0)};
  for (const Slot& s : full_of_files(14, 11)) first.push_back(s);
  folder_cluster(10, first);
  for (uint16_t n = 11; n <= 26; ++n) free_cluster(n, binary_cluster(512));
  folder_cluster(27, {deleted(slot("FILE    TXT", 0x20, 25, 1024))});
  set_look_ahead_budget(3 * 512);  // one walk reads two clusters ahead
  EXPECT_EQ(walk(), (std::vector<Cluster>{10, 27}));
  EXPECT_EQ(fake_.screen_text(), "");
  EXPECT_EQ(walk(), std::vector<Cluster>{10});
  EXPECT_EQ(walk(), std::vector<Cluster>{10});
  EXPECT_EQ(fake_.transcript(),
            "zelk: the look-ahead past full folder clusters (64 MB a run) is "
            "spent; the next deleted folders end at a full cluster\n");
  set_look_ahead_budget(kLookAheadBudget);
}

}  // namespace
}  // namespace zelk
