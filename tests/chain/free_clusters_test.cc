// The free-cluster searches on FAT images held in memory: 12-bit packing
// with its bad mark FF7h, 16-bit entries above 7FFFh, the upper bound
// highest_cluster_number, and the loaded directory's clusters.

#include "chain/free_clusters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_fat.h"

namespace zelk {
namespace {

// A drive context with nothing behind it but its FAT image, which holds one
// entry more than highest_cluster_number so that a search reading past the
// bound would find it.
struct MemoryFat {
  test::ArrayFat fat;
  DriveContext& context;

  MemoryFat(const MemoryFat&) = delete;
  MemoryFat& operator=(const MemoryFat&) = delete;
  MemoryFat(bool fat16, uint16_t highest)
      : fat(fat16 ? FatType::Fat16 : FatType::Fat12,
            std::vector<uint8_t>(fat16 ? (highest + 2u) * 2
                                       : ((highest + 2u) * 3 + 1) / 2 + 1),
            highest),
        context(fat.context) {
    // Every cluster in use until a test frees it; the entry past the last
    // cluster is free.
    for (uint32_t n = 2; n <= highest; ++n) set(n, kEndOfChain);
    set(highest + 1u, 0);
  }
  void set(uint32_t n, Cluster value) { set_fat_entry(context, n, value); }
};

enum class Search { Next, NextOrBad, Previous, Predecessor };

struct SearchCase {
  const char* name;
  Search search;
  uint32_t start;
  uint32_t expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

uint32_t run(const DriveContext& context, Search search, uint32_t c) {
  switch (search) {
    case Search::Next:
      return next_free_cluster(context, c);
    case Search::NextOrBad:
      return next_free_or_bad_cluster(context, c);
    case Search::Previous:
      return previous_free_cluster(context, c);
    case Search::Predecessor:
      return find_predecessor(context, c);
  }
  return 0;
}

std::string case_name(const testing::TestParamInfo<SearchCase>& info) {
  return info.param.name;
}

// FAT12, highest cluster 0x20: free 5, 6, 0x1E; bad 9 (FF7h); cluster 7 is
// free in the FAT but belongs to the loaded directory; 0x10 -> 0x12 and
// 0x12 -> 0x12 (a cluster pointing to itself), 0x11 -> 0x0F (backwards).
void lay_out_fat12(MemoryFat& fat) {
  fat.set(5, 0);
  fat.set(6, 0);
  fat.set(7, 0);
  fat.context.directory_cluster.insert(7);
  fat.set(9, 0xFFF7);
  fat.set(0x1E, 0);
  fat.set(0x10, 0x12);
  fat.set(0x12, 0x12);
  fat.set(0x11, 0x0F);
}

class Fat12Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Fat12Search, FindsTheCluster) {
  MemoryFat fat(false, 0x20);
  lay_out_fat12(fat);
  const SearchCase& c = GetParam();
  EXPECT_EQ(run(fat.context, c.search, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fat12Search,
    testing::Values(
        SearchCase{"next_from_start", Search::Next, 2, 5},
        SearchCase{"next_below_two", Search::Next, 0, 5},
        SearchCase{"next_skips_directory_and_bad", Search::Next, 6, 0x1E},
        SearchCase{"next_none_left", Search::Next, 0x1E, 0x21},
        SearchCase{"next_from_highest", Search::Next, 0x20, 0x21},
        SearchCase{"next_far_above", Search::Next, 0xFFFFFFFF, 0x21},
        SearchCase{"or_bad_stops_at_ff7", Search::NextOrBad, 6, 9},
        SearchCase{"or_bad_then_free", Search::NextOrBad, 9, 0x1E},
        SearchCase{"or_bad_none_left", Search::NextOrBad, 0x1E, 0x21},
        SearchCase{"previous_skips_directory", Search::Previous, 9, 6},
        SearchCase{"previous_of_lowest_free", Search::Previous, 5, 0},
        SearchCase{"previous_of_two", Search::Previous, 2, 0},
        SearchCase{"previous_of_three", Search::Previous, 3, 0},
        SearchCase{"previous_from_above_highest", Search::Previous, 0x40,
                   0x1E},
        SearchCase{"previous_from_just_above", Search::Previous, 0x21, 0x1E},
        SearchCase{"predecessor_is_itself_first", Search::Predecessor, 0x12,
                   0x12},
        SearchCase{"predecessor_higher_not_found", Search::Predecessor, 0x0F,
                   0},
        SearchCase{"predecessor_of_bad_mark", Search::Predecessor, kBadCluster, 9},
        SearchCase{"predecessor_none", Search::Predecessor, 0x13, 0}),
    case_name);

// FAT16, highest cluster 0x9000: free 0x7FFF and 0x8001 and 0x9000,
// 0x8100 -> 0x8200, 0x8200 -> 0x8000.
void lay_out_fat16(MemoryFat& fat) {
  fat.set(0x7FFF, 0);
  fat.set(0x8001, 0);
  fat.set(0x9000, 0);
  fat.set(0x8100, 0x8200);
  fat.set(0x8200, 0x8000);
  fat.set(0x8500, 0xFFF7);
}

class Fat16Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Fat16Search, FindsTheCluster) {
  MemoryFat fat(true, 0x9000);
  lay_out_fat16(fat);
  const SearchCase& c = GetParam();
  EXPECT_EQ(run(fat.context, c.search, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fat16Search,
    testing::Values(
        SearchCase{"next_across_7fff", Search::Next, 0x7FFF, 0x8001},
        SearchCase{"next_to_highest", Search::Next, 0x8001, 0x9000},
        SearchCase{"next_none_left", Search::Next, 0x9000, 0x9001},
        SearchCase{"or_bad_above_8000", Search::NextOrBad, 0x8001, 0x8500},
        SearchCase{"previous_across_8000", Search::Previous, 0x8001, 0x7FFF},
        SearchCase{"previous_from_above_highest", Search::Previous, 0xFFFF,
                   0x9000},
        SearchCase{"predecessor_above_7fff", Search::Predecessor, 0x8200,
                   0x8100},
        SearchCase{"predecessor_lower_than_c", Search::Predecessor, 0x8000, 0}),
    case_name);

// The entry past highest_cluster_number is free and points nowhere useful;
// the backward searches from above the bound must not see it.
TEST(FreeClusters, NothingAboveTheHighestClusterIsRead) {
  MemoryFat fat(true, 0x100);
  fat.set(0x101, 0x0101);  // entry highest + 1 "points to itself"
  EXPECT_EQ(find_predecessor(fat.context, 0x101), 0u);
  fat.set(0x101, 0);
  EXPECT_EQ(previous_free_cluster(fat.context, 0x200), 0u);
  EXPECT_EQ(next_free_cluster(fat.context, 0x100), 0x101u);
}

}  // namespace
}  // namespace zelk
