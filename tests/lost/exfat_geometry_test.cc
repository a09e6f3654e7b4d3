// The old geometry of an exFAT card formatted again with another cluster
// size: folders of 2 KB clusters laid out from another heap start in a
// small volume built in memory, found at sector granularity, and the guess
// itself fed hostile pairs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_image.h"
#include "exfat/volume.h"
#include "lost/exfat_geometry.h"
#include "os/byte_order.h"

namespace zelk {
namespace {

using test::ExfatImage;

constexpr uint32_t kTime = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11);
// The old format: 2 KB clusters from sector 48 (the new one: 512 bytes
// from sector 40).
constexpr uint32_t kOldBytes = 2048;
constexpr uint64_t kOldHeap = 48 * 512;

class ExfatGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.seal_boots();
    exfat::MemorySource source(image_.bytes().data(), image_.bytes().size());
    ASSERT_TRUE(exfat::open_volume(source, volume_).ok());
  }

  static uint64_t old_offset(uint32_t cluster) {
    return kOldHeap + uint64_t{cluster - 2} * kOldBytes;
  }

  // A set at byte `at` of the image; returns the bytes it takes.
  size_t put(uint64_t at, const std::u16string& name, uint32_t first,
             uint64_t length, bool folder) {
    uint8_t* e = image_.bytes().data() + at;
    const size_t count = 2 + (name.size() + 14) / 15;
    std::memset(e, 0, count * 32);
    e[0] = 0x85;
    e[1] = static_cast<uint8_t>(count - 1);
    store_le16(e + 4, folder ? 0x10 : 0x20);
    for (size_t k : {8, 12, 16}) store_le32(e + k, kTime);
    e[32] = 0xC0;
    e[33] = 3;
    e[35] = static_cast<uint8_t>(name.size());
    store_le16(e + 36, exfat::name_hash(name, volume_.upcase));
    store_le64(e + 40, length);
    store_le32(e + 52, first);
    store_le64(e + 56, length);
    for (size_t k = 0; k * 15 < name.size(); ++k) {
      e[64 + k * 32] = 0xC1;
      for (size_t c = 0; c < 15 && k * 15 + c < name.size(); ++c) {
        store_le16(e + 64 + k * 32 + 2 + 2 * c, name[k * 15 + c]);
      }
    }
    store_le16(e + 2, exfat::entry_set_checksum(e, count, true));
    return count * 32;
  }

  // The offsets the sampler notes when the scan shows it every cluster of
  // the new geometry in disk order.
  std::vector<uint64_t> sample() {
    ExfatSectorSampler sampler(volume_);
    for (uint32_t c = 2; c - 2 < volume_.boot.cluster_count; ++c) {
      sampler.look(image_.bytes().data() + volume_.boot.cluster_offset(c),
                   static_cast<uint32_t>(volume_.boot.cluster_bytes()), c);
    }
    return sampler.offsets();
  }

  ExfatImage image_;
  exfat::Volume volume_;
};

TEST_F(ExfatGeometryTest, SubfoldersNamedByOldClustersGiveTheOldGeometry) {
  // A (old cluster 10) names B (12) and C (15, two clusters); B names D
  // (20), a folder of files whose sets fill its first sector and run on.
  uint64_t at = old_offset(10);
  at += put(at, u"DCIM", 12, kOldBytes, true);
  at += put(at, u"Documents of the trip to the lake", 15, 2 * kOldBytes, true);
  put(at, u"note.txt", 40, 100, false);
  put(old_offset(12), u"100CAMERA", 20, kOldBytes, true);
  put(old_offset(15), u"a.txt", 41, 10, false);
  at = old_offset(20);
  for (int k = 0; k < 12; ++k) {
    at += put(at, u"IMG_000" + std::u16string(1, u'0' + k % 10) + u".JPG",
              static_cast<uint32_t>(50 + k), 3000, false);
  }
  const std::vector<uint64_t> offsets = sample();
  // The folders' starts, not the sectors inside D that open with a set.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{old_offset(10), old_offset(12),
                                            old_offset(15), old_offset(20)}));
  exfat::MemorySource source(image_.bytes().data(), image_.bytes().size());
  const std::vector<NamedFolder> named = named_folders(source, volume_, offsets);
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].cluster, 12u);
  EXPECT_EQ(named[0].namer, old_offset(10));

  const std::optional<OldGeometry> old = old_exfat_geometry(source, volume_, offsets);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->cluster_bytes, kOldBytes);
  EXPECT_EQ(old->data_start, kOldHeap);
  EXPECT_EQ(old->votes, 3u);

  // Through it, the old clusters open the old folders.
  const exfat::Volume before = old_exfat_volume(volume_, *old);
  EXPECT_EQ(before.boot.cluster_bytes(), kOldBytes);
  EXPECT_EQ(before.boot.cluster_offset(20), old_offset(20));
  EXPECT_EQ(before.boot.cluster_count, (ExfatImage::kSectors - 48) / 4);
  EXPECT_FALSE(before.bitmap.allocated(20));
  EXPECT_EQ(look_at_exfat_folder(image_.bytes().data() + old_offset(12), kOldBytes,
                                 before.boot, before.upcase),
            ClusterLook::kDirectoryEnd);
}

TEST_F(ExfatGeometryTest, TheVolumesOwnFoldersKeepItsGeometry) {
  // A damaged root, no format: the found folders lie on the volume's own
  // clusters, and no other geometry gets more votes.
  put(volume_.boot.cluster_offset(10), u"Sub", 11, 512, true);
  put(volume_.boot.cluster_offset(10) + 96, u"Other", 13, 512, true);
  put(volume_.boot.cluster_offset(11), u"x.txt", 30, 5, false);
  put(volume_.boot.cluster_offset(13), u"y.txt", 31, 5, false);
  const std::vector<uint64_t> offsets = sample();
  exfat::MemorySource source(image_.bytes().data(), image_.bytes().size());
  const ExfatGeometryGuess guess = guess_exfat_geometry(
      512, image_.bytes().size(), 512, ExfatImage::kHeapOffset * 512, offsets,
      named_folders(source, volume_, offsets));
  EXPECT_EQ(guess.current_votes, 2u);
  EXPECT_FALSE(old_exfat_geometry(source, volume_, offsets).has_value());
}

TEST(ExfatGeometryGuess, HostilePairsGiveNoGeometry) {
  constexpr uint64_t kVolume = uint64_t{1} << 30;
  constexpr uint64_t kHeap = uint64_t{4096} * 512;
  struct Case {
    const char* what;
    std::vector<uint64_t> offsets;
    std::vector<NamedFolder> named;
    uint32_t size = 0;  // 0: no geometry
    uint64_t start = 0;
  };
  const uint64_t mb = uint64_t{1} << 20;
  const Case cases[] = {
      {"1 MB clusters: three subfolders agree",
       {kHeap + mb, kHeap + 3 * mb, kHeap + 9 * mb, kHeap + 50 * mb},
       {{3, mb, kHeap + 50 * mb}, {5, mb, kHeap + 50 * mb}, {11, 2 * mb, kHeap}},
       1u << 20, kHeap},
      {"32 MB clusters, the largest",
       {kHeap + 32 * mb, kHeap + 64 * mb},
       {{3, 32 * mb, 0}, {4, 32 * mb, 0}}, 32u << 20, kHeap},
      {"no pair agrees",
       {kHeap + 7 * 512, kHeap + 1000 * 512, kHeap + 5555 * 512},
       {{10, 4096, 0}, {300, 4096, 0}}},
      {"folders 1.5 KB apart: a size that is not a power of two",
       {kHeap, kHeap + 1536, kHeap + 3072},
       {{2, 1536, 1}, {3, 1536, 1}, {4, 1536, 1}}},
      {"offsets past the volume",
       {kVolume + 4096, kVolume + 8192, kVolume + 12288},
       {{2, 4096, 0}, {3, 4096, 0}, {4, 4096, 0}}},
      {"the last clusters end past the volume",
       {kVolume - 32 * mb - 512, kVolume - 512},
       {{2, 32 * mb, 0}, {3, 32 * mb, 0}}},
      {"a folder at its namer's offset votes for nothing",
       {kHeap, kHeap + 4096},
       {{2, 4096, kHeap}, {3, 4096, kHeap + 4096}}},
      {"offsets off the sectors",
       {kHeap + 100, kHeap + 4196},
       {{2, 4096, 0}, {3, 4096, 0}}},
      {"clusters 0 and 1 and no length",
       {kHeap, kHeap + 4096, kHeap + 8192},
       {{0, 4096, 0}, {1, 4096, 0}, {3, 0, 0}, {4, 0, 0}}},
  };
  for (const Case& c : cases) {
    const ExfatGeometryGuess guess =
        guess_exfat_geometry(512, kVolume, 32768, kHeap, c.offsets, c.named);
    if (c.size == 0) {
      EXPECT_FALSE(guess.best.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(guess.best.has_value()) << c.what;
    EXPECT_EQ(guess.best->cluster_bytes, c.size) << c.what;
    EXPECT_EQ(guess.best->data_start, c.start) << c.what;
  }
  // The shared votes take no size that is not a power of two, none
  // smaller than a sector or past the largest, no start off a sector or
  // past the data.
  GeometryVotes votes(512, 65536, 1 << 20);
  EXPECT_FALSE(votes.vote(1536, 3, 4096));
  EXPECT_FALSE(votes.vote(256, 3, 4096));
  EXPECT_FALSE(votes.vote(131072, 2, 4096));
  EXPECT_FALSE(votes.vote(4096, 3, 100));
  EXPECT_FALSE(votes.vote(4096, 2, 2 << 20));
  EXPECT_FALSE(votes.vote(4096, 1, 8192));
  EXPECT_FALSE(votes.best().has_value());
  EXPECT_TRUE(votes.vote(4096, 3, 8192));
  EXPECT_TRUE(votes.vote(4096, 4, 12288));
  EXPECT_TRUE(votes.vote(512, 3, 8192));
  EXPECT_EQ(votes.best()->votes, 2u);
  EXPECT_EQ(votes.best()->data_start, 4096u);
  EXPECT_EQ(votes.votes_for(512, 7680), 1u);
}

}  // namespace
}  // namespace zelk
