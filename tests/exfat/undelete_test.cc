// Recovery plans over volumes built byte by byte: which chains a deleted
// set still has, and that the planned changes make a volume whose set is
// live, checksummed and allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "exfat/cluster_chain.h"
#include "exfat/exfat_image.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

using test::ExfatImage;

// Gives a pointer into v.root.sets, valid only while v is unchanged, or nullptr. Deleted and live
// sets are both searched, so callers check the deleted flag themselves.
const EntrySet* find(const Volume& v, const std::u16string& name) {
  for (const EntrySet& s : v.root.sets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Writes the plan's steps into the image, checking each `before`.
void apply(ExfatImage& image, const UndeletePlan& plan) {
  // Allocation comes before the entries, so stopping between the steps would leave marked clusters
  // with the set still deleted, never a live set over free clusters.
  for (const auto* step : {&plan.allocation, &plan.entries, &plan.percent}) {
    for (const Change& c : *step) {
      // Equal sizes and the bounds check after it are what allow the compare and the copy below to
      // use either length.
      ASSERT_EQ(c.before.size(), c.after.size());
      ASSERT_LE(c.where + c.after.size(), image.bytes().size());
      // Compared with the image as already changed by earlier steps: if two changes share bytes,
      // the later one's `before` must be the earlier one's `after`.
      ASSERT_EQ(0, std::memcmp(image.bytes().data() + c.where, c.before.data(),
                               c.before.size()));
      std::memcpy(image.bytes().data() + c.where, c.after.data(), c.after.size());
    }
  }
}

// Plans the named set's recovery over the chain the volume gives it,
// applies it and opens the volume again.
void recover(ExfatImage& image, const std::u16string& name, Volume& after) {
  // Fatal assertions need a void function, which is why the reopened volume comes back through
  // `after`.
  MemorySource source(image.bytes().data(), image.bytes().size());
  Volume v;
  ASSERT_TRUE(open_volume(source, v).ok());
  const EntrySet* set = find(v, name);
  ASSERT_NE(set, nullptr);
  const DeletedChain chain = deleted_chain(source, v, *set);
  // Only a chain that is known and wholly free is planned; the other outcomes are tested in
  // ExfatDeletedChain.
  ASSERT_NE(chain.state, ChainState::Lost);
  ASSERT_TRUE(chain.all_free);
  UndeletePlan plan;
  // The flag tells the plan whether the clusters are one contiguous run. Lost is excluded above,
  // so it is true for a Contiguous chain and false for one read from the FAT.
  const Fault f = plan_undelete(source, v, v.root.clusters, *set, chain.clusters,
                                chain.state != ChainState::FatChain, plan);
  ASSERT_TRUE(f.ok()) << message(f);
  // A failed assertion in apply() ends only apply(); the volume is still opened again below, and
  // the test counts as failed all the same.
  apply(image, plan);
  MemorySource again(image.bytes().data(), image.bytes().size());
  const Fault g = open_volume(again, after);
  ASSERT_TRUE(g.ok()) << message(g);
}

TEST(ExfatUndelete, ContiguousFileLiveWithBitmapChecksumAndPercent) {
  ExfatImage image;
  image.add({u"Keep.txt", 6, 100, true, false});
  // 30 clusters: enough to move PercentInUse from 0 to 1.
  image.add({u"Movie.MP4", 9, 30 * 512 - 7, true, true});
  // VolumeDirty, as a card pulled out unmounted has it: left as it is.
  image.boot()[106] |= 2;
  // Copies the dirty flag to the backup too, so that both regions agree before the backup is saved
  // for comparison.
  image.seal_boots();
  // Sectors 12 to 23, the whole backup boot region, which the recovery must leave byte for byte as
  // it was.
  const std::vector<uint8_t> backup(image.bytes().begin() + 12 * 512,
                                    image.bytes().begin() + 24 * 512);
  Volume v;
  recover(image, u"Movie.MP4", v);
  EXPECT_TRUE(v.boot.dirty());
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), image.bytes().begin() + 12 * 512));
  const EntrySet* set = find(v, u"Movie.MP4");
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->deleted);
  EXPECT_TRUE(set->fault.ok()) << message(set->fault);
  EXPECT_TRUE(set->checksum_ok);
  EXPECT_TRUE(set->no_fat_chain());
  for (uint32_t c = 9; c < 39; ++c) EXPECT_TRUE(v.bitmap.allocated(c)) << c;
  // The first cluster after the run: a count rounded one too high would mark it.
  EXPECT_FALSE(v.bitmap.allocated(39));
  // Before, 5 of 2008 clusters are in use (bitmap, up-case, two of the root, Keep.txt), 0.2
  // percent. With 30 more it is 35, or 1.7 percent, and the value is rounded down.
  EXPECT_EQ(v.boot.percent_in_use, 1);
  // The checksum sector left PercentInUse out: the main region still holds.
  EXPECT_FALSE(v.boot.from_backup);
}

TEST(ExfatUndelete, FatChainLeftByTheDriverIsFollowedAndKept) {
  ExfatImage image;
  image.add({u"Frag.bin", 11, 1024, false, true});
  // add() writes a FAT chain only for live files, so the chain 11, 14, end is put in by hand. It
  // skips 12 so that following the FAT and assuming a contiguous run give different clusters.
  store_le32(image.fat_entry(11), 14);
  store_le32(image.fat_entry(14), 0xFFFFFFFF);
  Volume v;
  recover(image, u"Frag.bin", v);
  const EntrySet* set = find(v, u"Frag.bin");
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->deleted);
  EXPECT_TRUE(set->checksum_ok);
  EXPECT_FALSE(set->no_fat_chain());
  EXPECT_TRUE(v.bitmap.allocated(11));
  // Would be allocated if the recovery had taken 1024 bytes from cluster 11 as a contiguous run.
  EXPECT_FALSE(v.bitmap.allocated(12));
  EXPECT_TRUE(v.bitmap.allocated(14));
  MemorySource source(image.bytes().data(), image.bytes().size());
  std::vector<uint32_t> clusters;
  // Reads the chain back from the changed image: the recovery must leave both links in place,
  // since the set still depends on the FAT.
  ASSERT_TRUE(cluster_chain(source, v.boot, 11, false, 1024, 10, clusters).ok());
  EXPECT_EQ(clusters, (std::vector<uint32_t>{11, 14}));
}

TEST(ExfatUndelete, SetAcrossTheRootsClusterBoundary) {
  ExfatImage image;
  // Four sets of three entries fill root entries 3 to 14, so the next set starts at entry 15, the
  // last of cluster 4, and goes on in cluster 5. Its changes therefore fall in two clusters, which
  // the plan finds through v.root.clusters.
  for (uint32_t c = 6; c < 10; ++c) {
    image.add({std::u16string(1, static_cast<char16_t>(u'a' + c)), c, 10, true, false});
  }
  const std::u16string name = u"A name of two File Name entries";
  EXPECT_EQ(image.add({name, 12, 600, true, true}), 15U);
  Volume v;
  recover(image, name, v);
  const EntrySet* set = find(v, name);
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->deleted);
  EXPECT_TRUE(set->checksum_ok);
  // 31 characters need three File Name entries, besides File and Stream Extension.
  EXPECT_EQ(set->entry_count, 5U);
}

// One state of the FAT or bitmap after the deletion, with the verdict deleted_chain() must give.
// In these cases a Lost chain is expected with all_free false.
struct LostCase {
  const char* name;
  std::function<void(ExfatImage&)> change;
  ChainState state;
  bool all_free;
};

// Lets GoogleTest name the case in its output instead of dumping its bytes.
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class ExfatDeletedChain : public ::testing::TestWithParam<LostCase> {};

// A two-cluster fragmented file at 11 and 14, unless the case says else.
TEST_P(ExfatDeletedChain, IsWhatTheVolumeStillTells) {
  ExfatImage image;
  image.add({u"F", 11, 1024, false, true});
  store_le32(image.fat_entry(11), 14);
  store_le32(image.fat_entry(14), 0xFFFFFFFF);
  // Runs after the good chain is written, so each case only has to spoil one part of it.
  GetParam().change(image);
  MemorySource source(image.bytes().data(), image.bytes().size());
  Volume v;
  // Must succeed in every case: a deleted file's broken chain is no fault of the volume.
  ASSERT_TRUE(open_volume(source, v).ok());
  ASSERT_EQ(v.root.sets.size(), 1U);
  const DeletedChain chain = deleted_chain(source, v, v.root.sets[0]);
  EXPECT_EQ(chain.state, GetParam().state);
  EXPECT_EQ(chain.all_free, GetParam().all_free);
}

// Marks a cluster as in use. Bit 0 of the bitmap stands for cluster 2, so cluster 14 is bit 12:
// byte 1, bit 4.
void bit(ExfatImage& image, uint32_t cluster) {
  image.cluster(ExfatImage::kBitmapCluster)[(cluster - 2) / 8] |=
      static_cast<uint8_t>(1U << ((cluster - 2) % 8));
}

// A FAT chain counts only if it fits the length exactly, ends, stays in the volume and crosses no
// cluster in use; otherwise it is Lost. A contiguous run keeps its state over a used cluster,
// because the set alone tells where it lies, and only all_free turns false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDeletedChain,
    ::testing::Values(
        LostCase{"IntactChain", [](ExfatImage&) {}, ChainState::FatChain, true},
        LostCase{"ZeroedByTheDriver",
                 [](ExfatImage& i) { store_le32(i.fat_entry(11), 0); },
                 ChainState::Lost, false},
        LostCase{"Loops",
                 [](ExfatImage& i) { store_le32(i.fat_entry(14), 11); },
                 ChainState::Lost, false},
        LostCase{"LongerThanTheLength",
                 [](ExfatImage& i) {
                   // The chain becomes 11, 14, 15, but 1024 bytes fill just two clusters.
                   store_le32(i.fat_entry(14), 15);
                   store_le32(i.fat_entry(15), 0xFFFFFFFF);
                 },
                 ChainState::Lost, false},
        LostCase{"ClusterTakenSince", [](ExfatImage& i) { bit(i, 14); },
                 ChainState::Lost, false},
        LostCase{"OutOfTheVolume",
                 [](ExfatImage& i) { store_le32(i.fat_entry(11), 0x7FFFFFF0); },
                 ChainState::Lost, false},
        LostCase{"ContiguousOverAClusterInUse",
                 [](ExfatImage& i) {
                   // Byte 1 of the Stream Extension holds the flags, and bit 1 is NoFatChain. The
                   // FAT still leads from 11 to 14, but with the bit set it is ignored.
                   i.entry(4)[1] = 3;  // NoFatChain: clusters 11 and 12
                   // the stored checksum is left: deleted_chain does not read it
                   bit(i, 12);
                 },
                 ChainState::Contiguous, false}));

}  // namespace
}  // namespace zelk::exfat
