// The draft a mode links in: every link found again after the table grew,
// a later link of the same entry wins, and an entry never linked is absent.

#include <gtest/gtest.h>

#include "volume/proposed_chain.h"

namespace zelk {
namespace {

TEST(ChainDraft, FindsEveryLinkAcrossGrowthAndOverwrites) {
  ChainDraft draft;
  EXPECT_FALSE(draft.find(2).has_value());
  // Far more links than its first table, some entries linked twice, one
  // to the free value 0 (a cluster a mode gives back).
  constexpr Cluster kCount = 300000;
  for (Cluster n = 2; n < kCount; ++n) draft.link(n * 3, n + 1);
  for (Cluster n = 2; n < kCount; n += 7) draft.link(n * 3, 0);
  draft.link(0x0FFFFFF6, 0x0FFFFFFF);
  EXPECT_EQ(draft.size(), kCount - 2 + 1);
  for (Cluster n = 2; n < kCount; ++n) {
    const std::optional<Cluster> value = draft.find(n * 3);
    ASSERT_TRUE(value.has_value()) << n;
    ASSERT_EQ(*value, (n - 2) % 7 == 0 ? 0 : n + 1) << n;
    ASSERT_FALSE(draft.find(n * 3 + 1).has_value()) << n;
  }
  EXPECT_EQ(draft.find(0x0FFFFFF6), Cluster{0x0FFFFFFF});
  draft.clear();
  EXPECT_TRUE(draft.empty());
  EXPECT_FALSE(draft.find(6).has_value());
}

}  // namespace
}  // namespace zelk
