// The exFAT folder test and the lost tree over a small volume built in
// memory: folders' clusters written set by set, as exfat-fuse writes them,
// and clusters of noise, file data and hostile sets that must not pass.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_image.h"
#include "exfat/volume.h"
#include "lost/exfat_lost.h"
#include "os/byte_order.h"

namespace zelk {
namespace {

using test::ExfatImage;

// 2024-01-02 03:04:10.
constexpr uint32_t kTime = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) |
                           (4u << 5) | 5u;

struct Set {
  std::u16string name;
  uint32_t first = 0;
  uint64_t length = 0;
  bool folder = false;
  bool contiguous = true;
  bool deleted = false;
};

class ExfatLostTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    image_.seal_boots();
    exfat::MemorySource source(image_.bytes().data(), image_.bytes().size());
    ASSERT_TRUE(exfat::open_volume(source, volume_).ok());
  }

  // Writes the set at entry `index` of the cluster; returns the entries
  // it takes.
  size_t put(uint32_t cluster, size_t index, const Set& s) {
    uint8_t* e = image_.cluster(cluster) + index * exfat::kEntryBytes;
    const size_t names = (s.name.size() + 14) / 15;
    const size_t count = 2 + names;
    std::memset(e, 0, count * exfat::kEntryBytes);
    e[0] = 0x85;
    e[1] = static_cast<uint8_t>(count - 1);
    store_le16(e + 4, s.folder ? 0x10 : 0x20);
    for (size_t at : {8, 12, 16}) store_le32(e + at, kTime);
    uint8_t* stream = e + 32;
    stream[0] = 0xC0;
    stream[1] = static_cast<uint8_t>(1 | (s.contiguous ? 2 : 0));
    stream[3] = static_cast<uint8_t>(s.name.size());
    store_le16(stream + 4, exfat::name_hash(s.name, volume_.upcase));
    store_le64(stream + 8, s.length);
    store_le32(stream + 20, s.first);
    store_le64(stream + 24, s.length);
    for (size_t k = 0; k < names; ++k) {
      uint8_t* n = e + (2 + k) * 32;
      n[0] = 0xC1;
      for (size_t c = 0; c < 15 && k * 15 + c < s.name.size(); ++c) {
        store_le16(n + 2 + 2 * c, s.name[k * 15 + c]);
      }
    }
    store_le16(e + 2, exfat::entry_set_checksum(e, count, true));
    if (s.deleted) {
      for (size_t k = 0; k < count; ++k) e[k * 32] &= 0x7F;
    }
    return count;
  }

  // Sixteen entries of sets, no end mark: four of three, one of four.
  void fill(uint32_t cluster) {
    size_t at = 0;
    for (char16_t k = 0; k < 4; ++k) at += put(cluster, at, {std::u16string(1, u'a' + k), 50, 1});
    put(cluster, at, {u"a name of twenty chars", 50, 1});
  }

  ClusterLook look(uint32_t cluster) {
    return look_at_exfat_folder(image_.cluster(cluster), 512, volume_.boot,
                                volume_.upcase);
  }

  ExfatLostTree tree(const std::vector<FoundFolder>& found) {
    exfat::MemorySource source(image_.bytes().data(), image_.bytes().size());
    LostScan scan;
    scan.folders = found;
    return build_exfat_lost_tree(source, volume_, scan);
  }

  ExfatImage image_;
  exfat::Volume volume_;
};

TEST_F(ExfatLostTest, AFolderOpensWithWholeSetsLiveOrDeleted) {
  put(10, 0, {u"IMG_0001.JPG", 40, 5000});
  EXPECT_EQ(look(10), ClusterLook::kDirectoryEnd);
  // Deleted sets keep the live set's checksum; a root's own entries and
  // a deleted one after the first set stand alone.
  put(11, 0, {u"old.txt", 41, 10, false, true, true});
  image_.cluster(11)[3 * 32] = 0x83;
  image_.cluster(11)[4 * 32] = 0x03;
  put(11, 5, {u"Sub", 42, 512, true});
  EXPECT_EQ(look(11), ClusterLook::kDirectoryEnd);
  // No end mark: more clusters may follow; a set running on into the next
  // cluster counts when what the cluster holds of it is its own.
  fill(12);
  EXPECT_EQ(look(12), ClusterLook::kDirectory);
  put(13, 0, {u"a", 50, 1});
  put(13, 3, {u"a long name of forty characters and more", 51, 1});
  put(13, 8, {u"b", 50, 1});
  put(13, 11, {u"a long name of forty characters and more", 52, 1});
  EXPECT_EQ(look(13), ClusterLook::kDirectory);
}

TEST_F(ExfatLostTest, NoiseFileDataAndHostileSetsDoNotOpenAFolder) {
  // Random clusters, with and without a File entry's type byte first.
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    uint8_t* c = image_.cluster(20);
    for (int k = 0; k < 512; ++k) c[k] = static_cast<uint8_t>(random());
    if (round % 2 == 0) c[0] = 0x85;
    if (round % 4 == 0) c[32] = 0xC0;
    ASSERT_EQ(look(20), ClusterLook::kNotDirectory) << round;
    ASSERT_EQ(look_at_exfat_later(c, 512, volume_.boot, volume_.upcase),
              ClusterLook::kNotDirectory)
        << round;
  }
  // File data: zeros, spaces, a text of letters, a JPEG's head.
  const std::string text(512, 'A');
  for (const std::string& data :
       {std::string(512, '\0'), std::string(512, ' '), text,
        std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + std::string(502, '\x41')}) {
    std::memcpy(image_.cluster(21), data.data(), 512);
    EXPECT_EQ(look(21), ClusterLook::kNotDirectory);
    EXPECT_EQ(look_at_exfat_later(image_.cluster(21), 512, volume_.boot,
                                  volume_.upcase),
              ClusterLook::kNotDirectory);
  }

  // One field wrong at a time in a set that passes otherwise.
  struct Case {
    const char* what;
    size_t offset;  // in the set
    uint8_t value;
    bool reseal;    // checksum recomputed (else the change breaks it)
  };
  const Case cases[] = {
      {"a checksum that does not hold", 8, 0x11, false},
      {"a name hash that does not hold", 32 + 4, 0x11, true},
      {"day 0 of the month", 8 + 2, 0x20, true},
      {"attribute bits outside the five", 4, 0x40, true},
      {"a first cluster outside the volume", 32 + 23, 0x7F, true},
      {"a length past the cluster heap", 32 + 31, 0x01, true},
      {"no File Name entry", 1, 1, true},
      {"a stream entry of another type", 32, 0xC1, true},
  };
  for (const Case& c : cases) {
    std::memset(image_.cluster(22), 0, 512);
    const size_t count = put(22, 0, {u"IMG_0001.JPG", 40, 5000});
    uint8_t* e = image_.cluster(22);
    e[c.offset] = c.value;
    if (c.reseal) store_le16(e + 2, exfat::entry_set_checksum(e, count, true));
    EXPECT_EQ(look(22), ClusterLook::kNotDirectory) << c.what;
  }
  // A folder of no length; a stray secondary after a good set.
  std::memset(image_.cluster(23), 0, 512);
  put(23, 0, {u"Sub", 42, 0, true});
  EXPECT_EQ(look(23), ClusterLook::kNotDirectory);
  std::memset(image_.cluster(23), 0, 512);
  put(23, 0, {u"a", 50, 1});
  image_.cluster(23)[3 * 32] = 0xC1;
  EXPECT_EQ(look(23), ClusterLook::kNotDirectory);
}

TEST_F(ExfatLostTest, ParentsComeFromTheSetsThatNameThem) {
  // A (10) names B (11), a folder of two clusters (11, 12: its second
  // cluster opens with a set of its own), B names C (13).
  put(10, 0, {u"DCIM", 11, 1024, true});
  put(10, 3, {u"x.bin", 30, 100});
  fill(11);
  put(12, 0, {u"100CAM", 13, 512, true});
  put(13, 0, {u"IMG_0001.JPG", 32, 700});
  const ExfatLostTree t = tree({{10, 0, false}, {11, 0, true}, {12, 0, false}, {13, 0, false}});
  ASSERT_EQ(t.folders.size(), 3u);
  EXPECT_EQ(t.merged, 1u);
  ASSERT_EQ(t.top.size(), 1u);
  const ExfatLostFolder& a = t.folders[t.top[0]];
  EXPECT_EQ(a.first, 10u);
  ASSERT_EQ(a.children.size(), 1u);
  const ExfatLostFolder& b = t.folders[a.children[0]];
  EXPECT_EQ(b.clusters, (std::vector<uint32_t>{11, 12}));
  EXPECT_TRUE(b.exact);
  EXPECT_EQ(b.sets.size(), 6u);
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(t.folders[b.children[0]].sets.at(0).name, u"IMG_0001.JPG");
}

TEST_F(ExfatLostTest, HostileNamingsAreCut) {
  // A loop (10 and 11 name each other), a folder naming itself (12), one
  // naming a folder outside the volume (13), and the live root naming 14.
  put(10, 0, {u"one", 11, 512, true});
  put(11, 0, {u"two", 10, 512, true});
  put(12, 0, {u"me", 12, 512, true});
  put(13, 0, {u"far", 0x7FFFFFF0, 512, true});
  put(13, 3, {u"file", 0x7FFFFFF0, 10});
  put(14, 0, {u"kept", 30, 10});
  put(4, 3, {u"Live", 14, 512, true});
  open();
  const ExfatLostTree t =
      tree({{10, 0, false}, {11, 0, false}, {12, 0, false}, {13, 0, false}, {14, 0, false}});
  ASSERT_EQ(t.folders.size(), 5u);
  EXPECT_EQ(t.reachable, 1u);  // 14, through the live root
  size_t below = 0;
  for (const ExfatLostFolder& f : t.folders) below += f.children.size();
  // The loop keeps one of its two folders at the top, the other under it.
  EXPECT_EQ(t.top.size() + below, 4u);
  EXPECT_EQ(below, 1u);
  for (const ExfatLostFolder& f : t.folders) {
    if (f.first == 12) {
      EXPECT_EQ(f.parent, kNoExfatFolder);
    }
    if (f.first == 13) {
      EXPECT_TRUE(f.sets.empty());  // both sets point outside
    }
  }
}

}  // namespace
}  // namespace zelk
