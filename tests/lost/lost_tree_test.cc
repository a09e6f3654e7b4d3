// The scan and the rebuilt tree on hand-made floppies: folders that loop
// by "..", a ".." outside the volume, every cluster of the volume looking
// like a folder, and slots that name folders naming each other back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "volume/drive_context.h"
#include "lost/lost_scan.h"
#include "lost/lost_tree.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"
#include "os/program_exit.h"

namespace zelk {
namespace {

using test::ImageBuilder;

void put_slot(std::vector<uint8_t>& cluster, uint32_t index, const char* name11,
              uint8_t attribute, uint16_t first, uint32_t size = 0) {
  uint8_t* slot = cluster.data() + index * 32;
  std::memcpy(slot, name11, 11);
  slot[11] = attribute;
  slot[22] = 0;
  slot[24] = 0x21;  // 1980-01-01
  slot[26] = static_cast<uint8_t>(first);
  slot[27] = static_cast<uint8_t>(first >> 8);
  for (int k = 0; k < 4; ++k) slot[28 + k] = static_cast<uint8_t>(size >> (8 * k));
}

// A folder's first cluster: "." and "..", then the slots a test adds.
std::vector<uint8_t> folder_cluster(uint16_t self, uint16_t parent) {
  std::vector<uint8_t> cluster(512, 0);
  put_slot(cluster, 0, ".          ", 0x10, self);
  put_slot(cluster, 1, "..         ", 0x10, parent);
  return cluster;
}

// A Ctrl-C that arrives once the armed count of transfers has passed.
class BreakingPlatform : public FakePlatform {
 public:
  void poll_breaks() override {
    if (armed_ && --left_ == 0) throw ProgramExit{130};
  }
  void arm(int transfers) {
    armed_ = true;
    left_ = transfers;
  }

 private:
  bool armed_ = false;
  int left_ = 0;
};

class LostTreeTest : public testing::Test {
 protected:
  LostTreeTest() : image_(ImageBuilder::floppy_1440()) {}
  ~LostTreeTest() override {
    if (context_.params != nullptr) close_drive(context_);
  }
  void folder(uint16_t self, std::vector<uint8_t> bytes) {
    image_.cluster_data(self, bytes);
  }
  LostTree scan_and_build(const LostScanLimits& limits = {},
                          const LostTreeLimits& tree_limits = {}) {
    fake_.add_image(image_.build());
    open_drive(context_, fake_.drives(), 0);
    scan_ = scan_for_folders(context_, limits);
    return build_lost_tree(context_, scan_, tree_limits);
  }
  int index_of(const LostTree& tree, Cluster first) const {
    for (size_t f = 0; f < tree.folders.size(); ++f) {
      if (tree.folders[f].first == first) return static_cast<int>(f);
    }
    return kNoFolder;
  }

  ImageBuilder image_;
  BreakingPlatform fake_;
  DriveContext context_;
  LostScan scan_;
};

TEST_F(LostTreeTest, ParentsByDotDotAndBySlotsNameTheTree) {
  // 10 holds the slot of 20; 20 names 10 by ".."; 30's parent 40 is gone.
  std::vector<uint8_t> top = folder_cluster(10, 0);
  put_slot(top, 2, "PHOTOS     ", 0x10, 20);
  folder(10, top);
  folder(20, folder_cluster(20, 10));
  folder(30, folder_cluster(30, 40));
  const LostTree tree = scan_and_build();
  ASSERT_EQ(tree.folders.size(), 3u);
  const int photos = index_of(tree, 20);
  EXPECT_EQ(tree.folders[photos].parent, index_of(tree, 10));
  EXPECT_EQ(tree.folders[photos].entry, 2u);
  EXPECT_EQ(tree.top, (std::vector<int>{index_of(tree, 10), index_of(tree, 30)}));
  EXPECT_EQ(lost_folder_name(30), "DIR00000030");
  for (const auto& t : fake_.transfers()) EXPECT_FALSE(t.write);
}

TEST_F(LostTreeTest, LoopsOfDotDotAreCutAndOutsideParentsRefused) {
  folder(10, folder_cluster(10, 11));  // 10 and 11 each other's parent
  folder(11, folder_cluster(11, 10));
  folder(12, folder_cluster(12, 12));  // its own parent
  folder(13, folder_cluster(13, 5000));  // ".." beyond the volume
  const LostTree tree = scan_and_build();
  EXPECT_EQ(index_of(tree, 13), kNoFolder);
  ASSERT_EQ(tree.folders.size(), 3u);
  // One of the loop is at the top, the other below it; 12 at the top.
  EXPECT_EQ(tree.top.size(), 2u);
  const int a = index_of(tree, 10);
  const int b = index_of(tree, 11);
  EXPECT_TRUE(tree.folders[a].parent == b || tree.folders[b].parent == a);
  EXPECT_EQ(tree.folders[index_of(tree, 12)].parent, kNoFolder);
}

// Every cluster a folder whose slots all name the next one, whose ".."
// names this one: the walk for each chain would go down the whole volume
// at every slot without its budget.
TEST_F(LostTreeTest, EveryClusterAFolderStaysBounded) {
  const uint16_t highest = image_.highest_cluster();
  for (uint16_t c = 2; c <= highest; ++c) {
    std::vector<uint8_t> bytes = folder_cluster(c, c == 2 ? 0 : c - 1);
    for (uint32_t k = 2; k < 16; ++k) {
      put_slot(bytes, k, "NEXT       ", 0x10, c < highest ? c + 1 : 2);
    }
    folder(c, bytes);
  }
  const LostTree tree = scan_and_build();
  EXPECT_EQ(scan_.folders.size(), size_t{highest} - 1);
  EXPECT_EQ(tree.folders.size(), size_t{highest} - 1);
  EXPECT_GT(tree.chains_cut, 0u);
  // Deep paths are cut into trees of their own.
  EXPECT_GT(tree.top.size(), 1u);
  for (int t : tree.top) EXPECT_EQ(tree.folders[t].parent, kNoFolder);
}

TEST_F(LostTreeTest, TheFolderLimitStopsTheScan) {
  for (uint16_t c = 2; c < 200; ++c) folder(c, folder_cluster(c, 0));
  LostScanLimits limits;
  limits.most_folders = 50;
  limits.transfer_bytes = 4096;
  const LostTree tree = scan_and_build(limits);
  EXPECT_TRUE(scan_.full);
  EXPECT_EQ(scan_.folders.size(), 50u);
  EXPECT_EQ(tree.top.size(), 50u);
}

// The folder's second cluster lies past the clusters of the file it names,
// farther than the walk reads ahead: the scan's later clusters give it.
TEST_F(LostTreeTest, ALaterClusterFarAwayContinuesTheFolder) {
  std::vector<uint8_t> first = folder_cluster(10, 0);
  for (uint32_t k = 2; k < 16; ++k) {
    const std::string name = "F" + std::to_string(k) + "         ";
    put_slot(first, k, name.substr(0, 11).c_str(), 0x20,
             static_cast<uint16_t>(9 + k), 512);
  }
  folder(10, first);
  std::vector<uint8_t> second(512, 0);
  put_slot(second, 0, "BIG     JPG", 0x20, 25, 20 * 512);
  folder(45, second);
  LostTreeLimits limits;
  limits.most_reads_per_walk = 8;
  const LostTree tree = scan_and_build({}, limits);
  ASSERT_EQ(tree.folders.size(), 1u);
  EXPECT_EQ(tree.folders[0].clusters, (std::vector<Cluster>{10, 45}));
  EXPECT_EQ(tree.folders[0].end, ChainEnd::kNeverUsedSlot);
}

TEST_F(LostTreeTest, ABreakKeepsWhatTheScanFound) {
  folder(3, folder_cluster(3, 0));
  folder(40, folder_cluster(40, 0));
  fake_.add_image(image_.build());
  open_drive(context_, fake_.drives(), 0);
  PlatformScope scope(fake_);
  LostScanLimits limits;
  limits.transfer_bytes = 16 * 512;
  fake_.arm(3);  // during the third transfer: clusters 34 to 49
  scan_ = scan_for_folders(context_, limits);
  EXPECT_EQ(scan_.break_status, 130);
  ASSERT_EQ(scan_.folders.size(), 1u);
  EXPECT_EQ(scan_.folders[0].first, 3u);
  EXPECT_EQ(scan_.clusters_read, 32u);
}

}  // namespace
}  // namespace zelk
