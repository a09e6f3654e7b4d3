// The mounted view of exFAT volumes built in memory: which sets it shows
// under which names, the chain each deleted file is read by and its proof,
// the bytes and times it gives, and that it never writes.

#include "view/exfat_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "exfat/exfat_image.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"

namespace zelk::test {
namespace {

constexpr uint32_t kFirstFree = 6;  // after the bitmap, up-case and root

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
  return out;
}

class ExfatViewTest : public ::testing::Test {
 protected:
  void put(uint32_t first, const std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k < bytes.size(); k += 512) {
      std::memcpy(image.cluster(first + static_cast<uint32_t>(k / 512)),
                  bytes.data() + k, std::min<size_t>(512, bytes.size() - k));
    }
  }

  ExfatView& build() {
    EXPECT_EQ(fake.add_image(image.bytes()), 1) << fake.probe_error();
    before = fake.image(0);
    std::string error;
    view = ExfatView::build(fake.drives(), 0, lock, 0, error);
    EXPECT_NE(view, nullptr) << error;
    return *view;
  }

  std::vector<std::string> names(NodeId folder) const {
    std::vector<std::string> out;
    for (NodeId c : view->node(folder).children) out.push_back(view->node(c).name);
    return out;
  }

  NodeId at(const std::string& path) const {
    const auto id = view->find(path);
    EXPECT_TRUE(id.has_value()) << path;
    return id.value_or(kRootNode);
  }

  std::vector<uint8_t> read_all(NodeId id, uint32_t step = 700) {
    std::vector<uint8_t> out(view->node(id).size);
    uint64_t done = 0;
    while (done < out.size()) {
      const int64_t n = view->read(id, done, step, out.data() + done);
      if (n <= 0) return {};
      done += static_cast<uint64_t>(n);
    }
    return out;
  }

  void expect_untouched() {
    for (const auto& t : fake.transfers()) EXPECT_FALSE(t.write);
    EXPECT_EQ(fake.image(0), before);
  }

  FakePlatform fake;
  PlatformScope scope{fake};
  ExfatImage image;
  std::vector<uint8_t> before;
  std::mutex lock;
  std::unique_ptr<ExfatView> view;
};

// A contiguous file exact from its set; a FAT chain left whole; a chain
// the deleting driver zeroed, built over the bitmap's free clusters around
// a live file; a first cluster in use hides its set; a clash is numbered.
TEST_F(ExfatViewTest, ShowsDeletedSetsByTheirKnownOrProposedChains) {
  const auto contiguous = pattern(1200, 1);
  const auto chained = pattern(1000, 2);
  const auto zeroed = pattern(1500, 3);
  image.add({u"live.bin", kFirstFree, 512, true, false});
  put(kFirstFree, pattern(512, 9));
  image.add({u"contig.bin", 7, 1200, true, true});
  put(7, contiguous);
  // A chain whose second cluster lies past a gap, left in the FAT.
  image.add({u"chained.bin", 10, 1000, false, true});
  store_le32(image.fat_entry(10), 12);
  store_le32(image.fat_entry(12), 0xFFFFFFFF);
  put(10, std::vector<uint8_t>(chained.begin(), chained.begin() + 512));
  put(12, std::vector<uint8_t>(chained.begin() + 512, chained.end()));
  // Clusters 13, then 15-16 around live 14: no FAT entries left.
  image.add({u"zeroed.bin", 13, 1500, false, true});
  image.add({u"between.bin", 14, 512, true, false});
  put(13, std::vector<uint8_t>(zeroed.begin(), zeroed.begin() + 512));
  put(14, pattern(512, 8));
  put(15, std::vector<uint8_t>(zeroed.begin() + 512, zeroed.end()));
  image.add({u"taken.bin", kFirstFree, 512, true, true});
  image.add({u"live.bin", 20, 100, true, true});
  put(20, pattern(100, 4));
  // An empty file is shown; a length without a first cluster is not.
  image.add({u"empty.txt", 0, 0, true, true});
  image.add({u"nowhere.bin", 0, 700, true, true});
  ExfatView& v = build();

  EXPECT_EQ(names(kRootNode),
            (std::vector<std::string>{".zelk", "live.bin", "between.bin",
                                      "contig.bin", "chained.bin", "zeroed.bin",
                                      "live (1).bin", "empty.txt"}));
  const NodeId c = at("/contig.bin");
  EXPECT_EQ(v.node(c).kind, ViewKind::kDeletedFile);
  EXPECT_EQ(v.attribute(c, "user.zelk.proof"), "contiguous");
  EXPECT_EQ(v.attribute(c, "user.zelk.clusters"), "7-9");
  EXPECT_EQ(read_all(c), contiguous);
  const NodeId f = at("/chained.bin");
  EXPECT_EQ(v.attribute(f, "user.zelk.proof"), "its FAT chain, whole and free");
  EXPECT_EQ(v.attribute(f, "user.zelk.clusters"), "10, 12");
  EXPECT_EQ(read_all(f), chained);
  const NodeId z = at("/zeroed.bin");
  EXPECT_EQ(v.attribute(z, "user.zelk.clusters"), "13, 15-16");
  EXPECT_EQ(v.attribute(z, "user.zelk.proof"),
            "not proven: the next free clusters that hold binary data");
  EXPECT_EQ(read_all(z, 300), zeroed);
  EXPECT_EQ(read_all(at("/live (1).bin")), pattern(100, 4));
  EXPECT_EQ(read_all(at("/live.bin")), pattern(512, 9));
  EXPECT_TRUE(v.attribute_names(at("/live.bin")).empty());
  EXPECT_EQ(v.index_text(),
            "file\t1200\t/contig.bin\nfile\t1000\t/chained.bin\n"
            "file\t1500\t/zeroed.bin\nfile\t100\t/live (1).bin\n"
            "file\t0\t/empty.txt\n");
  uint8_t byte = 0;
  EXPECT_EQ(v.read(at("/empty.txt"), 0, 1, &byte), 0);
  std::vector<uint8_t> index(v.index_text().size());
  EXPECT_EQ(v.read(at("/.zelk/deleted.txt"), 0, 4096, index.data()),
            static_cast<int64_t>(index.size()));
  expect_untouched();
}

// A deleted contiguous folder is entered; its clusters are never given to
// a file whose chain the modes build.
TEST_F(ExfatViewTest, EntersDeletedContiguousFolders) {
  image.add({u"Old", 9, 512, true, true, 0x10});
  // The inner set is built in the root, then moved into the folder.
  const size_t inner = image.add({u"inner.bin", 8, 700, false, true});
  std::memcpy(image.cluster(9), image.entry(inner), 3 * 32);
  std::memset(image.entry(inner), 0, 3 * 32);
  const auto bytes = pattern(700, 6);
  put(8, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
  put(10, std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
  ExfatView& v = build();
  const NodeId old = at("/Old");
  EXPECT_EQ(v.node(old).kind, ViewKind::kDeletedFolder);
  const NodeId file = at("/Old/inner.bin");
  EXPECT_EQ(v.node(file).parent, old);
  // Cluster 9, free in the bitmap, holds the folder.
  EXPECT_EQ(v.attribute(file, "user.zelk.clusters"), "8, 10");
  EXPECT_EQ(read_all(file), bytes);
  EXPECT_EQ(v.index_text(), "folder\t-\t/Old\nfile\t700\t/Old/inner.bin\n");
  expect_untouched();
}

// The modified time in UTC by its offset, with its 10 ms steps; zeros past
// ValidDataLength; the root without an entry has no time of its own.
TEST_F(ExfatViewTest, TimesAndValidDataLength) {
  const size_t at_set = image.add({u"half.bin", 7, 1000, true, true});
  // ValidDataLength 600: the stream's field, and the set's checksum again.
  uint8_t* stream = image.entry(at_set + 1);
  store_le64(stream + 8, 600);
  std::vector<uint8_t> set(3 * 32);
  std::memcpy(set.data(), image.entry(at_set), set.size());
  for (size_t k = 0; k < 3; ++k) set[k * 32] |= 0x80;
  store_le16(image.entry(at_set) + 2, exfat::entry_set_checksum(set.data(), 3, false));
  put(7, pattern(1024, 5));
  ExfatView& v = build();
  const NodeId id = at("/half.bin");
  // 2024-03-05 06:07:08 and 1.37 s, at UTC-1.
  const MountedStat s = v.stat(id);
  EXPECT_TRUE(s.has_time);
  EXPECT_TRUE(s.utc);
  EXPECT_EQ(s.year, 2024);
  EXPECT_EQ(s.month, 3);
  EXPECT_EQ(s.day, 5);
  EXPECT_EQ(s.hour, 7);
  EXPECT_EQ(s.minute, 7);
  EXPECT_EQ(s.second, 9);
  EXPECT_EQ(s.nanoseconds, 370000000u);
  EXPECT_EQ(s.size, 1000u);
  EXPECT_FALSE(v.stat(kRootNode).has_time);
  std::vector<uint8_t> want = pattern(600, 5);
  want.resize(1000, 0);
  EXPECT_EQ(read_all(id, 256), want);
  // The zeros lie nowhere in the image; the part before them does.
  std::vector<MountedPiece> pieces;
  EXPECT_FALSE(v.pieces(id, 500, 200, pieces));
  expect_untouched();
}

}  // namespace
}  // namespace zelk::test
