// The mounted view's tree over images built in memory: which entries it
// shows under which names, the chain a deleted file is read by, what it
// reads, and that it never writes.

#include "view/deleted_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chain/lzh_header.h"
#include "volume/long_name.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk::test {
namespace {

// A deleted long name's slots put before the entry that comes next in dir.
void deleted_long_name_slots(ImageBuilder& image, uint16_t dir,
                             const std::u16string& name,
                             const std::string& name11) {
  const uint8_t checksum =
      short_name_checksum(reinterpret_cast<const uint8_t*>(name11.data()));
  std::u16string units = name;
  if (units.size() % 13 != 0) units += u'\0';
  while (units.size() % 13 != 0) units += u'\xFFFF';
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16,
                                       18, 20, 22, 24, 28, 30};
  const auto count = static_cast<uint32_t>(units.size() / 13);
  for (uint32_t n = count; n >= 1; --n) {
    const uint32_t slot = image.entry(dir, "SLOT       ", 0x0F, 0, 0);
    uint8_t* s = image.bytes().data() + image.entry_offset(dir, slot);
    std::memset(s, 0, 32);
    s[0] = kDeletedMark;
    s[kEntryAttribute] = 0x0F;
    s[kSlotChecksum] = checksum;
    for (int k = 0; k < 13; ++k) {
      store_le16(s + kOffsets[k], units[(n - 1) * 13 + k]);
    }
  }
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
  return out;
}

class DeletedTreeTest : public ::testing::Test {
 protected:
  DeletedTreeTest() : image(ImageBuilder::floppy_1440()) {}
  ~DeletedTreeTest() override {
    if (context.params != nullptr) close_drive(context);
  }

  DeletedTree& build(const ViewLimits& limits = {}) {
    EXPECT_EQ(fake.add_image(image.build()), 1) << fake.probe_error();
    open_drive_with_buffers(context, fake.drives(), 0);
    tree = DeletedTree::build(context, nullptr, limits);
    return *tree;
  }

  // The names of a folder's nodes, in order.
  std::vector<std::string> names(NodeId folder) const {
    std::vector<std::string> out;
    for (NodeId c : tree->node(folder).children) out.push_back(tree->node(c).name);
    return out;
  }

  NodeId at(const std::string& path) const {
    const auto id = tree->find(path);
    EXPECT_TRUE(id.has_value()) << path;
    return id.value_or(kRootNode);
  }

  std::vector<uint8_t> read_all(NodeId id, uint32_t piece = 700) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (uint64_t offset = 0;;) {
      const int64_t n = tree->read(id, offset, piece, buffer.data());
      if (n <= 0) {
        EXPECT_EQ(n, 0) << "read error at " << offset;
        break;
      }
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
      offset += static_cast<uint64_t>(n);
    }
    return out;
  }

  bool wrote_anything() const {
    for (const auto& t : fake.transfers()) {
      if (t.write) return true;
    }
    return false;
  }

  FakePlatform fake;
  PlatformScope scope{fake};
  ImageBuilder image;
  RecoveryContext context;
  std::unique_ptr<DeletedTree> tree;
};

TEST_F(DeletedTreeTest, NamesLiveAndDeletedEntriesBesideEachOther) {
  image.file("KEEP.TXT", pattern(100, 1), {2});
  image.file("_ELLO.TXT", pattern(10, 2), {3});
  image.file("HELLO.TXT", pattern(600, 3), {10, 11}, /*deleted=*/true);
  deleted_long_name_slots(image, 0, u"Holiday photo.jpg", "HOLIDA~1JPG");
  image.file("HOLIDA~1.JPG", pattern(1500, 4), {20, 21, 22}, true);
  // Its first cluster belongs to KEEP.TXT: not recoverable, not shown.
  image.file("GONE.TXT", pattern(10, 5), {2}, true);
  // A live long name taken by a deleted one: numbered as a copy-out does.
  image.file("CLASH.TXT", pattern(10, 6), {4});
  deleted_long_name_slots(image, 0, u"CLASH.TXT", "CLASH~1 TXT");
  image.file("CLASH~1.TXT", pattern(10, 7), {30}, true);
  DeletedTree& view = build();

  EXPECT_EQ(names(kRootNode),
            (std::vector<std::string>{".zelk", "KEEP.TXT", "_ELLO.TXT",
                                      "CLASH.TXT", "_ELLO (1).TXT",
                                      "Holiday photo.jpg", "CLASH (1).TXT"}));
  const ViewNode& photo = view.node(at("/Holiday photo.jpg"));
  EXPECT_EQ(photo.kind, ViewKind::kDeletedFile);
  EXPECT_EQ(photo.size, 1500u);
  EXPECT_EQ(view.node(at("/KEEP.TXT")).kind, ViewKind::kLiveFile);
  EXPECT_EQ(view.index_text(),
            "file\t600\t/_ELLO (1).TXT\n"
            "file\t1500\t/Holiday photo.jpg\n"
            "file\t10\t/CLASH (1).TXT\n");
  EXPECT_EQ(read_all(at("/.zelk/deleted.txt")).size(),
            view.index_text().size());
  EXPECT_FALSE(wrote_anything());
}

// Lines of ASCII words: plain text to the classifier.
std::vector<uint8_t> ascii_text(size_t n) {
  static const char kWords[] = "the quick brown fox jumps over a lazy dog\r\n";
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = kWords[i % (sizeof kWords - 1)];
  return out;
}

// Hiragana pairs with a line break now and then: Shift-JIS text.
std::vector<uint8_t> shift_jis_text(size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; out.size() < n; ++i) {
    if (i % 30 == 29) {
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(0x82);
      out.push_back(static_cast<uint8_t>(0xA0 + i % 80));
    }
  }
  out.resize(n);
  return out;
}

// A stored level-0 LZH member with its header checksum and data CRC, and
// the archive's end mark.
std::vector<uint8_t> stored_archive(const std::vector<uint8_t>& data) {
  const std::string name = "DATA.BIN";
  std::vector<uint8_t> m(22 + name.size() + 2);
  m[0] = static_cast<uint8_t>(22 + name.size());
  std::copy_n("-lh0-", 5, m.begin() + 2);
  store_le32(&m[7], static_cast<uint32_t>(data.size()));
  store_le32(&m[11], static_cast<uint32_t>(data.size()));
  m[19] = 0x20;
  m[21] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), m.begin() + 22);
  store_le16(&m[22 + name.size()], lzh_crc16(data.data(), data.size()));
  uint32_t sum = 0;
  for (size_t i = 2; i < m[0] + 2u; ++i) sum += m[i];
  m[1] = static_cast<uint8_t>(sum);
  m.insert(m.end(), data.begin(), data.end());
  m.push_back(0);
  return m;
}

// Each deleted file lies in pieces around live files' clusters (or whole,
// or in one cluster): the chain read is the one the mode of its first
// cluster's content proposes, and the proof says which.
TEST_F(DeletedTreeTest, ReadsEachDeletedFileByTheChainItsContentProposes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> clusters;
    std::vector<uint16_t> live_between;
    const char* proof;
    const char* ranges;
  };
  const std::vector<Case> cases = {
      {"TEXT.TXT", ascii_text(1400), {40, 42, 44}, {41, 43}, "text clusters",
       "40, 42, 44"},
      {"JAPAN.TXT", shift_jis_text(1300), {50, 52, 54}, {51, 53},
       "Shift-JIS text clusters", "50, 52, 54"},
      {"PHOTO.JPG", pattern(1400, 9), {60, 62, 63}, {61},
       "not proven: the next free clusters that hold binary data",
       "60, 62-63"},
      {"PACK.LZH", stored_archive(pattern(1200, 4)), {70, 72, 74}, {71, 73},
       "LZH members' CRCs hold", "70, 72, 74"},
      {"FLAT.TXT", ascii_text(1024), {80, 81}, {}, "contiguous", "80-81"},
      {"SMALL.BIN", pattern(300, 2), {90}, {}, "one cluster", "90"},
  };
  uint16_t live = 0;
  for (const Case& c : cases) {
    for (uint16_t between : c.live_between) {
      image.file("LIVE" + std::to_string(live++) + ".BIN", pattern(512, 1),
                 {between});
    }
    image.file(c.name, c.bytes, c.clusters, /*deleted=*/true);
  }
  DeletedTree& view = build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId id = at("/_" + std::string(c.name).substr(1));
    const size_t before = fake.transfers().size();
    ASSERT_EQ(view.attribute_names(id),
              (std::vector<std::string>{"user.zelk.proof",
                                        "user.zelk.clusters"}));
    EXPECT_EQ(fake.transfers().size(), before) << "names compute nothing";
    EXPECT_EQ(view.attribute(id, "user.zelk.proof"), c.proof);
    EXPECT_EQ(view.attribute(id, "user.zelk.clusters"), c.ranges);
    EXPECT_EQ(read_all(id), c.bytes);
    EXPECT_EQ(read_all(id, 4096), c.bytes) << "whole clusters at once";
  }
  EXPECT_EQ(read_all(at("/LIVE0.BIN")), pattern(512, 1));
  EXPECT_TRUE(view.attribute_names(at("/LIVE0.BIN")).empty());
  EXPECT_FALSE(wrote_anything());
  EXPECT_TRUE(context.draft.empty());
}

// A big file's chain is found at its first open, so how much that reads is
// the open's cost: a contiguous file without a signature needs its first
// cluster and the FAT, never the clusters after it.
TEST_F(DeletedTreeTest, ProvesAContiguousFileByItsFirstClusterAndTheFat) {
  const std::vector<uint8_t> bytes = pattern(40 * 512, 5);
  image.file("LIVE.BIN", pattern(512, 1), {30});
  image.file("DATA.BIN", bytes, [] {
    std::vector<uint16_t> run;
    for (uint16_t c = 100; c < 140; ++c) run.push_back(c);
    return run;
  }(), true);
  DeletedTree& view = build();
  const NodeId id = at("/_ATA.BIN");
  const uint32_t second = image.first_data_sector() + 101 - 2;
  const size_t before = fake.transfers().size();
  EXPECT_EQ(view.attribute(id, "user.zelk.proof"), "contiguous");
  EXPECT_EQ(view.attribute(id, "user.zelk.clusters"), "100-139");
  for (size_t k = before; k < fake.transfers().size(); ++k) {
    const auto& t = fake.transfers()[k];
    EXPECT_LE(t.first_sector + t.count, second)
        << "read sectors " << t.first_sector << "+" << t.count;
  }
  EXPECT_EQ(read_all(id), bytes);
}

// The modes run in a draft: over a store that refuses every write, every
// chain is proposed and read, nothing is even tried, and the bytes stay.
TEST_F(DeletedTreeTest, ProposesEveryChainOverAStoreThatRefusesWrites) {
  image.file("LIVE.BIN", pattern(512, 1), {41});
  image.file("TEXT.TXT", ascii_text(1400), {40, 42, 43}, true);
  image.file("PHOTO.JPG", pattern(1400, 9), {50, 51, 52}, true);
  image.file("PACK.LZH", stored_archive(pattern(1200, 4)), {60, 61, 62}, true);
  const std::vector<uint8_t> bytes = image.build();
  ASSERT_EQ(fake.add_image(bytes), 1) << fake.probe_error();
  fake.set_read_only(0, true);
  open_drive_with_buffers(context, fake.drives(), 0);
  tree = DeletedTree::build(context);
  for (NodeId id = 0; id < tree->node_count(); ++id) {
    if (tree->node(id).kind != ViewKind::kDeletedFile) continue;
    EXPECT_EQ(read_all(id).size(), tree->node(id).size) << tree->node(id).name;
    EXPECT_TRUE(tree->attribute(id, "user.zelk.proof").has_value());
  }
  EXPECT_FALSE(wrote_anything());
  EXPECT_EQ(fake.image(0), bytes);
}

TEST_F(DeletedTreeTest, AReadErrorFailsThatFileOnly) {
  image.file("BAD.BIN", pattern(1024, 1), {60, 61}, true);
  image.file("GOOD.BIN", pattern(1024, 2), {70, 71}, true);
  DeletedTree& view = build();
  fake.fail_sector(false, 0, image.first_data_sector() + 61 - 2, 0x0C);
  std::vector<uint8_t> buffer(2048);
  EXPECT_EQ(view.read(at("/_AD.BIN"), 0, 512, buffer.data()), 512);
  EXPECT_EQ(view.read(at("/_AD.BIN"), 0, 1024, buffer.data()), -1);
  EXPECT_EQ(view.read(at("/_AD.BIN"), 600, 10, buffer.data()), -1);
  EXPECT_EQ(read_all(at("/_OOD.BIN")), pattern(1024, 2));
}

// The root and the index have no entry of their own: they take the
// volume label's time (a deleted label's is not the volume's).
TEST_F(DeletedTreeTest, DatesTheRootAndTheIndexByTheLabelEntry) {
  image.entry(0, "OLDLABEL   ", kAttrVolume, 0, 0, 0x3A21, 0x1234, true);
  image.entry(0, "MYCARD     ", kAttrVolume, 0, 0, 0x5A21, 0x6000);
  image.file("KEEP.TXT", pattern(10, 1), {2}, false, 0, kAttrArchive, 0x4000,
             0x1000);
  DeletedTree& view = build();
  for (const char* path : {"/", "/.zelk", "/.zelk/deleted.txt"}) {
    EXPECT_EQ(view.node(at(path)).date, 0x5A21) << path;
    EXPECT_EQ(view.node(at(path)).time, 0x6000) << path;
  }
  EXPECT_EQ(view.node(at("/KEEP.TXT")).date, 0x4000);
  EXPECT_EQ(names(kRootNode), (std::vector<std::string>{".zelk", "KEEP.TXT"}));
}

// A folder whose directory cannot be read is there but marked, and the
// standard error says which and why; its neighbour is whole.
TEST_F(DeletedTreeTest, MarksAFolderThatCannotBeReadAndSaysWhy) {
  const uint16_t bad = image.directory("BAD", {90});
  image.file("IN.TXT", pattern(10, 1), {91}, false, bad);
  const uint16_t good = image.directory("GOOD", {92});
  image.file("IN.TXT", pattern(10, 2), {93}, false, good);
  ASSERT_EQ(fake.add_image(image.build()), 1) << fake.probe_error();
  fake.fail_sector(false, 0, image.first_data_sector() + 90 - 2, 0x0C);
  open_drive_with_buffers(context, fake.drives(), 0);
  tree = DeletedTree::build(context);
  EXPECT_TRUE(tree->node(at("/BAD")).unreadable);
  EXPECT_TRUE(tree->node(at("/BAD")).children.empty());
  EXPECT_FALSE(tree->node(at("/GOOD")).unreadable);
  EXPECT_EQ(read_all(at("/GOOD/IN.TXT")), pattern(10, 2));
  EXPECT_EQ(fake.error_text().rfind("zelk: /BAD: read cluster 90", 0), 0u)
      << fake.error_text();
  EXPECT_EQ(fake.console_text(), "");
}

TEST_F(DeletedTreeTest, ShowsADeletedFolderWithItsDeletedFiles) {
  const uint16_t folder = image.directory("OLD", {80});
  image.file("INNER.TXT", pattern(300, 5), {81}, true, folder);
  // The folder deleted: its entry marked, its cluster freed in the FAT.
  image.bytes()[image.entry_offset(0, 0)] = kDeletedMark;
  image.fat(80, 0);
  DeletedTree& view = build();
  const NodeId old = at("/_LD");
  EXPECT_EQ(view.node(old).kind, ViewKind::kDeletedFolder);
  EXPECT_EQ(names(old), std::vector<std::string>{"_NNER.TXT"});
  EXPECT_EQ(read_all(at("/_LD/_NNER.TXT")), pattern(300, 5));
  EXPECT_EQ(view.index_text(), "folder\t-\t/_LD\nfile\t300\t/_LD/_NNER.TXT\n");
}

TEST_F(DeletedTreeTest, BoundsLoopsDepthAndNodes) {
  // A folder whose entry points at itself, and a chain of nested folders.
  const uint16_t loop = image.directory("LOOP", {90});
  image.entry(loop, "AGAIN      ", kAttrDirectory, 90, 0);
  uint16_t parent = 0;
  for (uint16_t n = 0; n < 8; ++n) {
    parent = image.directory("D" + std::to_string(n),
                             {static_cast<uint16_t>(100 + n)}, parent);
  }
  for (int k = 0; k < 20; ++k) {
    image.file("F" + std::to_string(k) + ".TXT", pattern(10, 1),
               {static_cast<uint16_t>(200 + k)}, true);
  }
  ViewLimits limits;
  limits.max_depth = 3;
  DeletedTree& view = build(limits);
  EXPECT_TRUE(view.find("/LOOP/AGAIN").has_value());
  EXPECT_TRUE(view.node(at("/LOOP/AGAIN")).children.empty());
  EXPECT_TRUE(view.find("/D0/D1/D2/D3").has_value());
  EXPECT_FALSE(view.find("/D0/D1/D2/D3/D4").has_value());

}

TEST_F(DeletedTreeTest, StopsAtTheMostNodesWithTheIndexKept) {
  for (int k = 0; k < 20; ++k) {
    image.file("F" + std::to_string(k) + ".TXT", pattern(10, 1),
               {static_cast<uint16_t>(200 + k)}, true);
  }
  ViewLimits limits;
  limits.max_nodes = 12;
  DeletedTree& view = build(limits);
  EXPECT_EQ(view.node_count(), 12u);
  EXPECT_EQ(view.index_text().substr(0, 15), "file\t10\t/_0.TXT");
  EXPECT_EQ(view.node(at("/.zelk/deleted.txt")).size, view.index_text().size());
}

}  // namespace
// Linux and mtools mark an all-lower-case short name by flags, not slots.
// The deleted mark E5h is a Shift-JIS lead byte, yet the letter after it is
// still a letter.
TEST_F(DeletedTreeTest, CaseFlagsReachTheLetterAfterTheDeletedMark) {
  const uint32_t live = image.file("PIC.BIN", pattern(10, 1), {2});
  const uint32_t gone = image.file("OLD.BIN", pattern(10, 2), {3}, true);
  for (uint32_t slot : {live, gone}) {
    image.bytes()[image.entry_offset(0, slot) + 12] = 0x18;  // lower case base, extension
  }
  build();
  EXPECT_EQ(names(kRootNode),
            (std::vector<std::string>{".zelk", "pic.bin", "_ld.bin"}));
}

}  // namespace zelk::test
