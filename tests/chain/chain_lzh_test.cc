// LZH mode: real archives from jlha laid into clusters with foreign free
// clusters between their pieces, checked afterwards by lhasa; hand-made
// headers for the damaged cases; the garbage collection on its own.

#include "chain/chain_lzh.h"
#include "chain/lzh_header.h"
#include "chain/lzh_member_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "chain/classify.h"
#include "chain_fixture.h"
#include "dialog/chain_modes.h"
#include "os/byte_order.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using test::text_bytes;

constexpr uint16_t kFirst = 40;

// ---------------------------------------------------------------------------
// Archives.

void fix_checksum(std::vector<uint8_t>& archive, size_t at) {
  uint32_t sum = 0;
  for (size_t i = at + 2; i < at + archive[at] + 2u; ++i) sum += archive[i];
  archive[at + 1] = static_cast<uint8_t>(sum);
}

// A stored level-0 member with a valid header checksum and data CRC.
std::vector<uint8_t> stored_member(const std::string& name,
                                   const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m(22 + name.size() + 2);
  m[0] = static_cast<uint8_t>(22 + name.size());
  std::copy_n("-lh0-", 5, m.begin() + 2);
  store_le32(&m[7], static_cast<uint32_t>(data.size()));
  store_le32(&m[11], static_cast<uint32_t>(data.size()));
  m[19] = 0x20;
  m[21] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), m.begin() + 22);
  store_le16(&m[22 + name.size()], lzh_crc16(data.data(), data.size()));
  m.insert(m.end(), data.begin(), data.end());
  fix_checksum(m, 0);
  return m;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Lines of words, so that the archiver compresses them.
std::vector<uint8_t> prose(size_t n, uint32_t seed) {
  static const char* const words[] = {"cluster ", "sector ", "chain ",
                                      "archive ", "member ", "header ",
                                      "floppy ", "deleted ", "undelete "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) {
    text += words[random() % 9];
    if (random() % 9 == 0) text += "\r\n";
  }
  text.resize(n);
  return {text.begin(), text.end()};
}

// Offsets of the members' headers; the end byte follows the last member.
std::vector<uint32_t> member_offsets(const std::vector<uint8_t>& archive) {
  std::vector<uint32_t> offsets;
  uint32_t at = 0;
  LzhHeader header;
  while (at < archive.size() && archive[at] != 0 &&
         parse_lzh_header(&archive[at], archive.size() - at, header) ==
             LzhParse::kValid) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(header.member_bytes());
  }
  EXPECT_EQ(at + 1, archive.size()) << "the archive does not end after its "
                                       "last member with the end byte";
  return offsets;
}

bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) +
                      " >/dev/null 2>&1").c_str()) == 0;
}

using test::read_file;
using test::TempDir;
using test::write_file;

struct MemberFile {
  std::string name;
  std::vector<uint8_t> content;
};

// jlha, called by its own name: c0, c1 and c2 write headers of that level;
// o6, o7 choose -lh6- and -lh7- over -lh5-, z stores.
std::vector<uint8_t> jlha_archive(const TempDir& dir, int level,
                                  const std::vector<MemberFile>& files,
                                  const std::string& method = "") {
  std::string names;
  for (const MemberFile& f : files) {
    write_file(dir.path() + "/" + f.name, f.content);
    names += " " + f.name;
  }
  std::filesystem::remove(dir.path() + "/ARCHIVE.LZH");
  const std::string command = "cd '" + dir.path() + "' && jlha c" +
                              std::to_string(level) + method + " ARCHIVE.LZH" +
                              names +
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> archive = read_file(dir.path() + "/ARCHIVE.LZH");
  EXPECT_GT(archive.size(), 21u);
  if (archive.size() > 20) {
    EXPECT_EQ(archive[20], level) << "header level byte";
  }
  return archive;
}

// lhasa checks every member's CRC; jlha's own test does not.
bool lhasa_accepts(const TempDir& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir.path() + "/RESTORED.LZH";
  write_file(path, bytes);
  return std::system(("lhasa t '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// Grows the stored random members so that the headers after them begin
// where a test wants them (offset modulo the cluster size): a stored
// member's length follows its file's size byte for byte.
std::vector<uint8_t> aligned_archive(const TempDir& dir, int level,
                                     std::vector<MemberFile>& files,
                                     const std::map<size_t, uint32_t>& targets,
                                     uint32_t cluster,
                                     const std::string& method = "") {
  std::vector<uint8_t> archive = jlha_archive(dir, level, files, method);
  std::vector<uint32_t> offsets = member_offsets(archive);
  int64_t shift = 0;
  for (const auto& [member, target] : targets) {
    // target: where member + 1 begins, or the end byte after the last one.
    const int64_t now = (member + 1 < offsets.size()
                             ? offsets[member + 1]
                             : static_cast<int64_t>(archive.size()) - 1) +
                        shift;
    const uint32_t grow =
        static_cast<uint32_t>((target + cluster * 8 - now % cluster) % cluster);
    std::vector<uint8_t>& content = files[member].content;
    const std::vector<uint8_t> more = random_bytes(grow, 1000 + grow);
    content.insert(content.end(), more.begin(), more.end());
    shift += grow;
  }
  archive = jlha_archive(dir, level, files, method);
  offsets = member_offsets(archive);
  for (const auto& [member, target] : targets) {
    const size_t at = member + 1 < offsets.size() ? offsets[member + 1]
                                                  : archive.size() - 1;
    EXPECT_EQ(at % cluster, target) << "member " << member
                                    << " is not a stored one";
  }
  return archive;
}

// ---------------------------------------------------------------------------
// Laying an archive into clusters.

enum class Foreign { Text, Zero, Binary, Random, UsedText };

struct Layout {
  std::vector<uint16_t> pieces;   // the archive's clusters, in order
  std::vector<uint16_t> foreign;  // free clusters of other files
};

class LzhTest : public test::ChainTest {
 protected:
  std::vector<uint8_t> foreign_bytes(Foreign kind, uint16_t n) const {
    const uint32_t c = cluster_bytes();
    switch (kind) {
      case Foreign::Text:
        return text_bytes(c, 'f');
      case Foreign::Binary:
        return test::binary_cluster(c);
      case Foreign::Random:
        return random_bytes(c, 5000 + n);
      default:
        return std::vector<uint8_t>(c, 0);
    }
  }

  // Piece j of the archive goes to the next cluster after piece j - 1 and
  // the clusters listed to go after it; every cluster from the first on is
  // in use but the pieces and the free foreign ones.
  Layout place(const std::vector<uint8_t>& archive,
               const std::map<uint32_t, std::vector<Foreign>>& after) {
    Layout layout;
    const uint32_t c = cluster_bytes();
    uint16_t n = kFirst;
    for (uint32_t at = 0, piece = 0; at < archive.size(); at += c, ++piece) {
      const auto end = std::min<size_t>(archive.size(), at + c);
      free_cluster(n, std::vector<uint8_t>(archive.begin() + at,
                                           archive.begin() + static_cast<std::ptrdiff_t>(end)));
      layout.pieces.push_back(n++);
      const auto gap = after.find(piece);
      if (gap == after.end()) continue;
      for (Foreign kind : gap->second) {
        if (kind == Foreign::UsedText) {
          used_cluster(n++, text_bytes(c, 'u'));
          continue;
        }
        free_cluster(n, foreign_bytes(kind, n));
        layout.foreign.push_back(n++);
      }
    }
    return layout;
  }

  // Opens the drive and reads the first cluster as the dialog would.
  ProposedChain walk(uint32_t size) {
    open();
    read_and_classify(context_, kFirst, size);
    return applied(chain_lzh(context_, size, kFirst));
  }

  void expect_restored(const Layout& layout,
                       const std::vector<uint8_t>& archive) {
    EXPECT_EQ(chain_from(kFirst), layout.pieces);
    EXPECT_EQ(chain_bytes(chain_from(kFirst),
                          static_cast<uint32_t>(archive.size())),
              archive);
    for (uint16_t n : layout.foreign) {
      EXPECT_EQ(get_fat_entry(context_, n), kFreeCluster) << n;
    }
    EXPECT_FALSE(wrote_anything());
  }

  // The chain read back is the archive and lhasa finds every CRC right.
  void expect_accepted(const TempDir& dir,
                       const std::vector<uint8_t>& archive) {
    EXPECT_TRUE(lhasa_accepts(
        dir, chain_bytes(chain_from(kFirst),
                         static_cast<uint32_t>(archive.size()))));
    EXPECT_EQ(fake_.console_text().find("CRC does not match"),
              std::string::npos)
        << fake_.console_text();
  }

  uint32_t count_of(const std::string& text, const std::string& what) const {
    uint32_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }
};

#define REQUIRE_LZH_TOOLS()                                           \
  if (!have_tool("jlha") || !have_tool("lhasa")) {                    \
    GTEST_SKIP() << "jlha (jlha-utils) and lhasa are needed";         \
  }

// Five level-1 members: the first ends exactly at a cluster's end, the
// second's header is split with 10 bytes before the border, the fourth's
// with 1 byte. Foreign clusters lie at each border and inside the members
// whose next header is checked in place; used clusters are passed over.
TEST_F(LzhTest, LevelOneArchiveWithForeignClustersIsRestored) {
  REQUIRE_LZH_TOOLS();
  TempDir dir;
  const uint32_t c = cluster_bytes();
  std::vector<MemberFile> files = {{"A.BIN", random_bytes(1400, 1)},
                                   {"B.BIN", random_bytes(1300, 2)},
                                   {"C.TXT", prose(5000, 3)},
                                   {"D.BIN", random_bytes(1200, 4)},
                                   {"E.TXT", prose(2000, 5)}};
  const std::vector<uint8_t> archive =
      aligned_archive(dir, 1, files, {{0, 0}, {1, c - 10}, {3, c - 1}}, c);
  const std::vector<uint32_t> at = member_offsets(archive);
  ASSERT_EQ(at.size(), 5u);
  ASSERT_TRUE(lhasa_accepts(dir, archive));
  // The third member's successor must be checked in place, not split.
  ASSERT_LE(at[3] % c + archive[at[3]] + 2u, c);

  const uint32_t b_first = at[1] / c, b_last = at[2] / c;
  const uint32_t c_last = at[3] / c, d_last = at[4] / c;
  ASSERT_GE(b_last, b_first + 2);
  ASSERT_GE(c_last, b_last + 2);
  const Layout layout = place(
      archive, {{0, {Foreign::UsedText}},
                {b_first - 1, {Foreign::Zero}},            // avail 0 border
                {b_first, {Foreign::Text, Foreign::UsedText}},  // inside B
                {b_last, {Foreign::Zero, Foreign::Text}},   // 10-byte split
                {b_last + 1, {Foreign::Zero}},              // inside C
                {d_last, {Foreign::Text}}});                // 1-byte split
  walk(static_cast<uint32_t>(archive.size()));

  expect_restored(layout, archive);
  EXPECT_TRUE(lhasa_accepts(
      dir, chain_bytes(chain_from(kFirst),
                       static_cast<uint32_t>(archive.size()))));
  const std::string out = fake_.console_text();
  EXPECT_EQ(count_of(out, "LZH header is on the cluster border\n"), 3u) << out;
  EXPECT_EQ(count_of(out, "garbage collection start."), 5u) << out;
  EXPECT_EQ(fake_.screen_text(), "");
}

// Three level-0 members: the second's header begins 3 bytes before a
// cluster's end (only "-" can be compared there), the last ends exactly at
// a cluster's end so that the end byte needs one more cluster. The whole
// console output, one garbage collection included, is pinned.
TEST_F(LzhTest, LevelZeroArchiveAndTheEndByteInItsOwnCluster) {
  REQUIRE_LZH_TOOLS();
  TempDir dir;
  const uint32_t c = cluster_bytes();
  std::vector<MemberFile> files = {{"F.BIN", random_bytes(1500, 6)},
                                   {"G.TXT", prose(3000, 7)},
                                   {"H.BIN", random_bytes(900, 8)}};
  const std::vector<uint8_t> archive =
      aligned_archive(dir, 0, files, {{0, c - 3}, {2, 0}}, c);
  const std::vector<uint32_t> at = member_offsets(archive);
  ASSERT_EQ(at.size(), 3u);
  ASSERT_EQ(archive.size() % c, 1u);
  const uint32_t g_first = at[1] / c;
  ASSERT_GE(g_first, 2u);
  // Right before the cluster that holds the split header's start, so that
  // the one byte compared in place is a foreign zero.
  const Layout layout =
      place(archive, {{g_first - 1, {Foreign::Zero, Foreign::UsedText}},
                      {g_first + 1, {Foreign::UsedText}}});
  walk(static_cast<uint32_t>(archive.size()));

  expect_restored(layout, archive);
  EXPECT_TRUE(lhasa_accepts(
      dir, chain_bytes(chain_from(kFirst),
                       static_cast<uint32_t>(archive.size()))));
  const bool third_split = at[2] % c + archive[at[2]] + 2u > c;
  EXPECT_EQ(fake_.console_text(),
            std::string("garbage cluster found.\n"
                        "garbage collection start..finished\n"
                        "LZH header is on the cluster border\n") +
                (third_split ? "LZH header is on the cluster border\n" : ""));
}

// A foreign cluster inside the last member has no header after it to
// betray it: the member's CRC does, and the cluster is left out.
TEST_F(LzhTest, ForeignClusterInsideTheLastMemberIsLeftOut) {
  REQUIRE_LZH_TOOLS();
  TempDir dir;
  std::vector<MemberFile> files = {{"F.BIN", random_bytes(700, 9)},
                                   {"H.BIN", random_bytes(1500, 10)}};
  const std::vector<uint8_t> archive = jlha_archive(dir, 0, files);
  const std::vector<uint32_t> at = member_offsets(archive);
  ASSERT_EQ(at.size(), 2u);
  const uint32_t inside = at[1] / cluster_bytes() + 1;
  const Layout layout = place(archive, {{inside, {Foreign::Text}}});
  ASSERT_EQ(layout.foreign.size(), 1u);
  walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  EXPECT_EQ(fake_.console_text(), "");
}

// Real archives of every header level and method, with foreign clusters of
// text, binary and random bytes inside members, the last one included.
struct Spot {
  size_t member;
  uint32_t step;  // the foreign cluster follows the member's step-th cluster
  Foreign kind;
};

struct RealCase {
  const char* name;
  int level;
  const char* method;
  std::vector<Spot> spots;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class LzhRealArchive : public LzhTest,
                       public testing::WithParamInterface<RealCase> {};

TEST_P(LzhRealArchive, IsRestoredAndEveryMemberProven) {
  REQUIRE_LZH_TOOLS();
  const RealCase& c = GetParam();
  TempDir dir;
  std::vector<MemberFile> files = {{"A.TXT", prose(9000, 31)},
                                   {"B.BIN", random_bytes(1400, 32)},
                                   {"C.TXT", prose(7000, 33)}};
  const std::vector<uint8_t> archive =
      jlha_archive(dir, c.level, files, c.method);
  ASSERT_TRUE(lhasa_accepts(dir, archive));
  const std::vector<uint32_t> at = member_offsets(archive);
  ASSERT_EQ(at.size(), 3u);
  std::map<uint32_t, std::vector<Foreign>> after;
  for (const Spot& spot : c.spots) {
    const uint32_t piece = at[spot.member] / cluster_bytes() + spot.step;
    const uint32_t end = spot.member + 1 < at.size()
                             ? at[spot.member + 1]
                             : static_cast<uint32_t>(archive.size());
    ASSERT_LT(piece, end / cluster_bytes()) << "not inside the member";
    after[piece].push_back(spot.kind);
  }
  const Layout layout = place(archive, after);
  const ProposedChain result = walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  expect_accepted(dir, archive);
  EXPECT_EQ(result.unproven, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LzhRealArchive,
    testing::Values(
        RealCase{"level2_lh5", 2, "",
                 {{0, 1, Foreign::Text}, {1, 1, Foreign::Random},
                  {2, 1, Foreign::Binary}}},
        RealCase{"level2_lh6", 2, "o6",
                 {{0, 1, Foreign::Random}, {2, 1, Foreign::Random}}},
        RealCase{"level2_lh7", 2, "o7",
                 {{0, 1, Foreign::Binary}, {2, 1, Foreign::Text}}},
        RealCase{"level2_stored", 2, "z",
                 {{0, 3, Foreign::Random}, {2, 2, Foreign::Random}}},
        RealCase{"level1_lh5", 1, "",
                 {{0, 1, Foreign::Random}, {1, 1, Foreign::Text},
                  {2, 1, Foreign::Random}}},
        RealCase{"level0_lh5", 0, "",
                 {{0, 1, Foreign::Binary}, {2, 1, Foreign::Random}}}),
    [](const testing::TestParamInfo<RealCase>& info) {
      return std::string(info.param.name);
    });

// The layout of a large archive on a card, made small: many compressed
// members, and a foreign text cluster after every 100 clusters wherever the
// members begin and end. Every member is proven at every header level, the
// search work stays within its bound, and each cluster is read once.
class LzhLargeLayout : public LzhTest,
                       public testing::WithParamInterface<int> {};

TEST_P(LzhLargeLayout, ForeignClusterEveryHundredClusters) {
  REQUIRE_LZH_TOOLS();
  const int level = GetParam();
  {
    TempDir dir;
    std::vector<MemberFile> files;
    for (uint32_t i = 0; i < 12; ++i) {
      std::vector<uint8_t> content = prose(40000, 40 + i);
      const std::vector<uint8_t> noise = random_bytes(40000, 50 + i);
      for (size_t k = 0; k < content.size(); k += 2) content[k] = noise[k];
      files.push_back({"M" + std::to_string(i) + ".BIN", content});
    }
    const std::vector<uint8_t> archive = jlha_archive(dir, level, files);
    ASSERT_TRUE(lhasa_accepts(dir, archive));
    std::map<uint32_t, std::vector<Foreign>> after;
    const auto pieces = static_cast<uint32_t>(archive.size() / cluster_bytes());
    for (uint32_t piece = 99; piece + 1 < pieces; piece += 100) {
      after[piece].push_back(Foreign::Text);
    }
    ASSERT_GE(after.size(), 4u);
    const Layout layout = place(archive, after);
    open();
    read_and_classify(context_, kFirst, static_cast<int64_t>(archive.size()));
    const size_t before = fake_.transfers().size();
    const ProposedChain result = applied(
        chain_lzh(context_, static_cast<uint32_t>(archive.size()), kFirst));
    expect_restored(layout, archive);
    expect_accepted(dir, archive);
    EXPECT_EQ(result.unproven, 0u);
    EXPECT_EQ(fake_.console_text().find("search stopped"), std::string::npos)
        << fake_.console_text();
    std::map<uint32_t, int> reads;
    const uint32_t first_data = image_.first_data_sector();
    for (size_t i = before; i < fake_.transfers().size(); ++i) {
      const FakePlatform::Transfer& t = fake_.transfers()[i];
      for (Sector sector = t.first_sector;
           sector < t.first_sector + t.count; ++sector) {
        ++reads[sector - first_data + 2];
      }
    }
    for (const auto& [cluster, count] : reads) {
      EXPECT_LE(count, 1) << "cluster " << cluster;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LzhLargeLayout, testing::Values(0, 1, 2));

// The search's bound grows with the archive: a large archive with a choice
// in every member gets as much work per byte as a small one.
TEST(LzhSearchBound, ProportionalToTheArchiveAboveItsFloor) {
  EXPECT_EQ(lzh_search_work(0), kLzhSearchWork);
  EXPECT_EQ(lzh_search_work(1 << 20), kLzhSearchWork);
  const uint64_t large = uint64_t{118} << 20;
  EXPECT_EQ(lzh_search_work(large), large * kLzhSearchWorkPerByte);
  EXPECT_GT(lzh_search_work(large), kLzhSearchWork);
}

// Level 2 at the borders: the first member ends exactly at a cluster's end,
// the second's header is split with 10 bytes before the border, the
// fourth's with 1 byte; random foreign clusters lie at each border.
TEST_F(LzhTest, LevelTwoHeadersOnClusterBordersWithRandomClusters) {
  REQUIRE_LZH_TOOLS();
  TempDir dir;
  const uint32_t c = cluster_bytes();
  std::vector<MemberFile> files = {{"A.BIN", random_bytes(1400, 41)},
                                   {"B.BIN", random_bytes(1300, 42)},
                                   {"C.TXT", prose(5000, 43)},
                                   {"D.BIN", random_bytes(1200, 44)},
                                   {"E.TXT", prose(2000, 45)}};
  const std::vector<uint8_t> archive =
      aligned_archive(dir, 2, files, {{0, 0}, {1, c - 10}, {3, c - 1}}, c);
  const std::vector<uint32_t> at = member_offsets(archive);
  ASSERT_EQ(at.size(), 5u);
  const uint32_t b_first = at[1] / c, b_last = at[2] / c, d_last = at[4] / c;
  const Layout layout =
      place(archive, {{b_first - 1, {Foreign::Random}},
                      {b_first, {Foreign::Random, Foreign::UsedText}},
                      {b_last, {Foreign::Random}},
                      {d_last, {Foreign::Random, Foreign::Binary}}});
  walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  expect_accepted(dir, archive);
  EXPECT_EQ(count_of(fake_.console_text(),
                     "LZH header is on the cluster border\n"),
            3u)
      << fake_.console_text();
}

// A member that ends 0, 1 or 2 bytes before a cluster's end, with a foreign
// cluster inside it: the walk first takes the member's own last cluster for
// the one after the border. The header is completed from the cluster that
// really ends the member, and the foreign cluster inside goes.
struct BlindSpotCase {
  uint32_t gap;
  Foreign kind;
};

class LzhBlindSpot : public LzhTest,
                     public testing::WithParamInterface<BlindSpotCase> {};

TEST_P(LzhBlindSpot, ForeignClusterInsideAMemberThatFillsItsCluster) {
  const BlindSpotCase& c = GetParam();
  std::vector<uint8_t> archive = stored_member(
      "FIRST.BIN", random_bytes(3 * 512 - c.gap - 33, 50 + c.gap));
  ASSERT_EQ(archive.size(), 3 * 512 - c.gap);
  const std::vector<uint8_t> next =
      stored_member("NEXT.BIN", random_bytes(400, 51));
  archive.insert(archive.end(), next.begin(), next.end());
  archive.push_back(0);
  const Layout layout = place(archive, {{1, {c.kind}}});
  const ProposedChain result = walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  EXPECT_EQ(result.unproven, 0u);
  EXPECT_EQ(fake_.console_text(),
            "LZH header is on the cluster border\n"
            "garbage cluster found.\n"
            "garbage collection start..finished\n");
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LzhBlindSpot,
    testing::Values(BlindSpotCase{0, Foreign::Text},
                    BlindSpotCase{0, Foreign::Random},
                    BlindSpotCase{1, Foreign::Zero},
                    BlindSpotCase{1, Foreign::Random},
                    BlindSpotCase{2, Foreign::Binary},
                    BlindSpotCase{2, Foreign::Random}),
    [](const testing::TestParamInfo<BlindSpotCase>& info) {
      return "gap" + std::to_string(info.param.gap) + "_" +
             std::to_string(static_cast<int>(info.param.kind));
    });

// Two stored members of 900 and 1400 bytes and the end byte.
std::vector<uint8_t> two_members() {
  std::vector<uint8_t> archive =
      stored_member("FIRST.BIN", random_bytes(900 - 33, 60));
  const std::vector<uint8_t> tail =
      stored_member("LAST.BIN", random_bytes(1400 - 32, 61));
  archive.insert(archive.end(), tail.begin(), tail.end());
  archive.push_back(0);
  return archive;
}

// No cluster is read to be classified, and every cluster is read from the
// volume once at most: the first one the caller read not again, the others
// once whether they are walked, scored or decoded for a proof (the foreign
// cluster in the last member is scored and left out from memory).
TEST_F(LzhTest, EachClusterIsReadOnce) {
  std::vector<uint8_t> archive =
      stored_member("FIRST.BIN", random_bytes(1300 - 33, 90));
  const std::vector<uint8_t> tail =
      stored_member("LAST.BIN", random_bytes(1500 - 32, 91));
  archive.insert(archive.end(), tail.begin(), tail.end());
  archive.push_back(0);
  const Layout layout = place(archive, {{3, {Foreign::Text}}});
  open();
  read_and_classify(context_, kFirst, static_cast<int64_t>(archive.size()));
  const size_t before = fake_.transfers().size();
  applied(chain_lzh(context_, static_cast<uint32_t>(archive.size()), kFirst));
  expect_restored(layout, archive);

  std::map<uint32_t, int> reads;
  const uint32_t first_data = image_.first_data_sector();
  for (size_t i = before; i < fake_.transfers().size(); ++i) {
    const FakePlatform::Transfer& t = fake_.transfers()[i];
    ASSERT_FALSE(t.write);
    for (Sector s = t.first_sector; s < t.first_sector + t.count; ++s) {
      ++reads[s - first_data + 2];
    }
  }
  EXPECT_EQ(reads[layout.pieces[0]], 0);
  for (size_t k = 1; k < layout.pieces.size(); ++k) {
    EXPECT_EQ(reads[layout.pieces[k]], 1) << "cluster " << layout.pieces[k];
  }
  EXPECT_EQ(reads[layout.foreign[0]], 1);
  for (const auto& [cluster, count] : reads) EXPECT_LE(count, 1) << cluster;
}

// An overwritten byte: no clusters make the CRC hold, the walk's chain is
// kept and the member named.
TEST_F(LzhTest, OverwrittenMemberIsNamedAsUnproven) {
  std::vector<uint8_t> archive = two_members();
  archive[700] ^= 0x55;
  const Layout layout = place(archive, {});
  const ProposedChain result = walk(static_cast<uint32_t>(archive.size()));
  EXPECT_EQ(result.unproven, 1u);
  EXPECT_EQ(chain_from(kFirst), layout.pieces);
  EXPECT_EQ(fake_.console_text(), "member FIRST.BIN: CRC does not match\n");
}

// The last member has no header after it to bound the search: with many
// free clusters after it, the search stops at its cap and says so.
TEST_F(LzhTest, SearchForTheLastMemberStopsAtItsCap) {
  std::vector<uint8_t> archive = two_members();
  archive[1300] ^= 0x55;
  const Layout layout = place(archive, {});
  for (int i = 1; i <= 200; ++i) {
    free_cluster(static_cast<uint16_t>(layout.pieces.back() + i));
  }
  const ProposedChain result = walk(static_cast<uint32_t>(archive.size()));
  EXPECT_EQ(result.unproven, 1u);
  EXPECT_EQ(chain_from(kFirst), layout.pieces);
  EXPECT_EQ(get_fat_entry(context_, layout.pieces.back() + 1), kFreeCluster);
  EXPECT_EQ(fake_.console_text(),
            "member LAST.BIN: search stopped after " +
                std::to_string(kLzhMaxCandidateSets) +
                " choices\n"
                "member LAST.BIN: CRC does not match\n");
}

// The second header is expected inside the first cluster, which holds a
// damaged one; the next free cluster is an older copy of the first with
// the header intact. Linking it could never be undone: the chain would
// outgrow the 893 bytes.
TEST_F(LzhTest, HeaderExpectedInTheMembersOwnClusterIsNotLookedForElsewhere) {
  std::vector<uint8_t> archive =
      stored_member("A.BIN", random_bytes(300 - 29, 70));
  const std::vector<uint8_t> tail =
      stored_member("B.BIN", random_bytes(592 - 29, 71));
  archive.insert(archive.end(), tail.begin(), tail.end());
  archive.push_back(0);
  ASSERT_EQ(archive.size(), 893u);
  const std::vector<uint8_t> intact(archive.begin(), archive.begin() + 512);
  archive[301] ^= 1;  // the second header's checksum
  const Layout layout = place(archive, {});
  free_cluster(layout.pieces[1], intact);
  free_cluster(layout.pieces[1] + 1,
               std::vector<uint8_t>(archive.begin() + 512, archive.end()));
  expect_chain_failure([&] { return walk(893); }, "maybe not LZH file");
  EXPECT_FALSE(wrote_anything());
}

// ---------------------------------------------------------------------------
// Hand-made archives.

// One member of 900 bytes and the end byte, in a file of 901 bytes: the
// member ends at offset 388 of the second cluster.
TEST_F(LzhTest, OneMemberOverTwoClusters) {
  const std::vector<uint8_t> member =
      stored_member("ONE.BIN", random_bytes(900 - 31, 11));
  ASSERT_EQ(member.size(), 900u);
  std::vector<uint8_t> archive = member;
  archive.push_back(0);
  const Layout layout = place(archive, {});
  free_cluster(static_cast<uint16_t>(layout.pieces.back() + 1));
  walk(901);
  expect_restored(layout, archive);
  EXPECT_EQ(fake_.transcript(), "");
}

TEST_F(LzhTest, EmptyFileGetsTheEndMarkOnItsFirstCluster) {
  std::vector<uint8_t> archive = stored_member("E.BIN", random_bytes(600, 12));
  archive.push_back(0);
  place(archive, {});
  walk(0);
  EXPECT_EQ(chain_from(kFirst), std::vector<uint16_t>{kFirst});
}

struct DamageCase {
  const char* name;
  // Applied to an archive of two stored members of 700 and 600 bytes whose
  // second header begins at `second`.
  void (*damage)(std::vector<uint8_t>& archive, size_t second);
  const char* message;
};

const DamageCase kDamageCases[] = {
    {"first_size_claims_4_gb",
     [](std::vector<uint8_t>& a, size_t) {
       store_le32(&a[7], 0xFFFFFFF0);
       fix_checksum(a, 0);
     },
     "maybe not LZH file"},
    {"first_size_byte_5",
     [](std::vector<uint8_t>& a, size_t) {
       a[0] = 5;
       fix_checksum(a, 0);
     },
     "maybe not LZH file"},
    {"first_checksum_wrong", [](std::vector<uint8_t>& a, size_t) { ++a[1]; },
     "maybe not LZH file"},
    {"first_cluster_is_text",
     [](std::vector<uint8_t>& a, size_t) {
       const std::vector<uint8_t> t = text_bytes(512);
       std::copy(t.begin(), t.end(), a.begin());
     },
     "maybe not LZH file"},
    {"second_size_claims_4_gb",
     [](std::vector<uint8_t>& a, size_t s) {
       store_le32(&a[s + 7], 0xFFFFFFF0);
       fix_checksum(a, s);
     },
     "reached final cluster"},
    {"second_size_byte_5",
     [](std::vector<uint8_t>& a, size_t s) {
       a[s] = 5;
       fix_checksum(a, s);
     },
     "reached final cluster"},
    // Longer than the archive's bytes still unassigned, though the free
    // clusters would hold it: not a header of this archive.
    {"second_member_longer_than_archive",
     [](std::vector<uint8_t>& a, size_t s) {
       store_le32(&a[s + 7], load_le32(&a[s + 7]) + 1500);
       fix_checksum(a, s);
     },
     "reached final cluster"},
    {"second_checksum_wrong",
     [](std::vector<uint8_t>& a, size_t s) { ++a[s + 1]; },
     "reached final cluster"},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class LzhDamage : public LzhTest,
                  public testing::WithParamInterface<DamageCase> {};

// A few free zero-filled clusters follow the archive; the walk may take
// them all but must then end with the message, not hang.
TEST_P(LzhDamage, EndsWithItsMessage) {
  std::vector<uint8_t> archive =
      stored_member("FIRST.BIN", random_bytes(700 - 33, 13));
  const size_t second = archive.size();
  const std::vector<uint8_t> tail =
      stored_member("NEXT.BIN", random_bytes(600 - 32, 14));
  archive.insert(archive.end(), tail.begin(), tail.end());
  archive.push_back(0);
  const auto size = static_cast<uint32_t>(archive.size());
  GetParam().damage(archive, second);
  const Layout layout = place(archive, {});
  for (int i = 1; i <= 5; ++i) {
    free_cluster(static_cast<uint16_t>(layout.pieces.back() + i));
  }
  expect_chain_failure([&] { return walk(size); }, GetParam().message);
  EXPECT_FALSE(wrote_anything());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LzhDamage, testing::ValuesIn(kDamageCases),
    [](const testing::TestParamInfo<DamageCase>& info) {
      return std::string(info.param.name);
    });

// A header whose first byte is the last byte of its cluster: two members,
// the first of 511 bytes; two foreign clusters follow the first cluster.
std::vector<uint8_t> header_at_cluster_end() {
  std::vector<uint8_t> archive =
      stored_member("FIRST.BIN", random_bytes(511 - 33, 15));
  EXPECT_EQ(archive.size(), 511u);
  const std::vector<uint8_t> tail =
      stored_member("NEXT.BIN", random_bytes(300, 16));
  archive.insert(archive.end(), tail.begin(), tail.end());
  archive.push_back(0);
  return archive;
}

TEST_F(LzhTest, HeaderAtTheVeryEndOfAClusterIsCompletedAfterTheGarbage) {
  const std::vector<uint8_t> archive = header_at_cluster_end();
  const Layout layout = place(archive, {{0, {Foreign::Zero, Foreign::Text}}});
  walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  EXPECT_EQ(fake_.console_text(),
            "LZH header is on the cluster border\n"
            "garbage cluster found.\n"
            "garbage collection start..finished\n");
}

// A read that fails inside the walk ends the program; what the mode said
// until then comes first, as it would have as the walk went.
TEST_F(LzhTest, MessagesBeforeAReadErrorInsideTheWalkComeFirst) {
  const std::vector<uint8_t> archive = header_at_cluster_end();
  const Layout layout = place(archive, {{0, {Foreign::Zero, Foreign::Text}}});
  open();
  read_and_classify(context_, kFirst, static_cast<int64_t>(archive.size()));
  const uint16_t second_foreign = layout.foreign.at(1);
  fake_.fail_sector(false, 0, image_.first_data_sector() + second_foreign - 2,
                    kReadFault);
  expect_exit(
      [&] {
        run_chain_mode(*find_chain_mode('l'), context_,
                       static_cast<uint32_t>(archive.size()), kFirst);
      },
      1);
  EXPECT_EQ(fake_.console_text(),
            "LZH header is on the cluster border\n"
            "garbage cluster found.read cluster " +
                std::to_string(second_foreign) + ": Error on reading\n");
}

// Nothing after it completes the header: the split path searches on until
// the free clusters run out.
TEST_F(LzhTest, HeaderAtTheVeryEndOfAClusterNeverCompleted) {
  std::vector<uint8_t> archive = header_at_cluster_end();
  const auto size = static_cast<uint32_t>(archive.size());
  std::fill(archive.begin() + 512, archive.end(), 0);
  place(archive, {{0, {Foreign::Zero, Foreign::Text}}});
  expect_chain_failure([&] { return walk(size); }, "reached final cluster");
  EXPECT_FALSE(wrote_anything());
}

TEST_F(LzhTest, NoMemoryForANode) {
  std::vector<uint8_t> archive = stored_member("M.BIN", random_bytes(900, 17));
  archive.push_back(0);
  place(archive, {});
  open();
  read_and_classify(context_, kFirst, static_cast<int64_t>(archive.size()));
  fake_.refuse_allocations_from(1);
  expect_exit(
      [&] {
        told(chain_lzh(context_, static_cast<uint32_t>(archive.size()), kFirst));
      },
      1);
  EXPECT_EQ(fake_.console_text(), "zelk: Insufficient Memory.(malloc 5678)\n");
}

// A header of 204 bytes (a 180-character name), split with 100 bytes before
// the border and a zero-filled cluster after it: the whole header is
// completed in the copy, past the 128 bytes of a short one.
TEST_F(LzhTest, LongHeaderSplitOverTheBorderIsCompletedWhole) {
  std::vector<uint8_t> archive =
      stored_member("FIRST.BIN", random_bytes(412 - 33, 19));
  const std::vector<uint8_t> next =
      stored_member(std::string(180, 'L'), random_bytes(300, 20));
  ASSERT_EQ(next[0] + 2u, 204u);
  archive.insert(archive.end(), next.begin(), next.end());
  archive.push_back(0);
  const Layout layout = place(archive, {{0, {Foreign::Zero}}});
  walk(static_cast<uint32_t>(archive.size()));
  expect_restored(layout, archive);
  EXPECT_EQ(fake_.console_text(),
            "LZH header is on the cluster border\n"
            "garbage cluster found.\n"
            "garbage collection start..finished\n");
}

// The end byte after a member that fills its cluster needs one more
// cluster; with none free the walk ends rather than leave the file's size
// beyond its chain.
TEST_F(LzhTest, EndByteWithNoClusterLeftForIt) {
  std::vector<uint8_t> archive =
      stored_member("FULL.BIN", random_bytes(512 - 32, 21));
  ASSERT_EQ(archive.size(), 512u);
  archive.push_back(0);
  const Layout layout = place(archive, {});
  image_.fat(layout.pieces.back(), 0xFFFF);  // another file's now
  expect_chain_failure(
      [&] { return walk(static_cast<uint32_t>(archive.size())); },
      "reached final cluster");
  EXPECT_FALSE(wrote_anything());
}

// ---------------------------------------------------------------------------
// The order of the choices, and the garbage messages.

std::vector<std::vector<uint32_t>> all_drops(const std::vector<uint32_t>& scores,
                                             uint32_t drop, size_t most = 100) {
  DropOrder order(scores.data(), static_cast<uint32_t>(scores.size()), drop);
  std::vector<std::vector<uint32_t>> out;
  std::vector<uint32_t> positions;
  while (out.size() < most && order.next(positions)) out.push_back(positions);
  return out;
}

// The first choice is the highest scores, equal ones front first; then
// every other choice once.
TEST(DropOrder, HighestScoresFirstThenEveryChoiceOnce) {
  using Drops = std::vector<std::vector<uint32_t>>;
  EXPECT_EQ(all_drops({5, 9, 5, 1}, 1), (Drops{{1}, {0}, {2}, {3}}));
  const Drops two = all_drops({5, 9, 5, 1}, 2);
  EXPECT_EQ(two.front(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(two.size(), 6u);
  EXPECT_EQ(std::set<std::vector<uint32_t>>(two.begin(), two.end()).size(),
            6u);
  EXPECT_EQ(all_drops({7, 7}, 0), (Drops{{}}));
  EXPECT_EQ(all_drops({7, 7}, 3), Drops{});
}

// 33 clusters in excess: a dot at the 33rd found, and in the collection at
// the first removal (32 left) and at the last (0 left).
TEST(GarbageMessages, ThirtyThreeClustersInExcess) {
  FakePlatform fake;
  PlatformScope scope(fake);
  uint32_t count = 0;
  std::vector<ChainMessage> said;
  for (int i = 0; i < 33; ++i) note_garbage(count, said);
  EXPECT_EQ(count, 33u);
  report_garbage_collection(count, said);
  EXPECT_EQ(count, 0u);
  report_garbage_collection(count, said);  // count 0: nothing at all
  print_chain_messages(said);
  EXPECT_EQ(fake.console_text(),
            "garbage cluster found..\n"
            "garbage collection start...finished\n");
}

TEST(ClusterScore, FollowsVarianceAndEmptyValues) {
  // n + (256 S - n^2) / 65280 + 10 z.
  std::vector<uint8_t> zeros(512, 0);
  EXPECT_EQ(cluster_score(zeros.data(), 512),
            512u + (256u * 512 * 512 - 512 * 512) / 65280 + 10 * 255);
  std::vector<uint8_t> even(512);
  for (size_t i = 0; i < even.size(); ++i) even[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(cluster_score(even.data(), 512),
            512u + (256u * 256 * 4 - 512 * 512) / 65280);
  // Large clusters are computed exactly, past 32 bits in the middle.
  std::vector<uint8_t> big(32768, 'a');
  EXPECT_EQ(cluster_score(big.data(), 32768),
            32768u + static_cast<uint32_t>((256ull * 32768 * 32768 -
                                            32768ull * 32768) / 65280) +
                10 * 255);
  EXPECT_EQ(cluster_score(big.data(), 0), 2560u);
  // Text scores above compressed-looking data.
  const std::vector<uint8_t> text = text_bytes(512);
  const std::vector<uint8_t> noise = random_bytes(512, 18);
  EXPECT_GT(cluster_score(text.data(), 512), cluster_score(noise.data(), 512));
}

// ---------------------------------------------------------------------------
// Headers and member proofs on their own.

uint16_t bitwise_crc16(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

TEST(LzhCrc16, MatchesTheBitwiseDefinitionInPiecesOfAnyLength) {
  const std::string check = "123456789";
  EXPECT_EQ(lzh_crc16(reinterpret_cast<const uint8_t*>(check.data()), 9),
            0xBB3D);
  const std::vector<uint8_t> bytes = random_bytes(300, 80);
  for (size_t n = 0; n <= bytes.size(); n += 7) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + n);
    const size_t cut = n / 3;
    const uint16_t first = lzh_crc16(part.data(), cut);
    EXPECT_EQ(lzh_crc16(part.data() + cut, n - cut, first), bitwise_crc16(part))
        << n;
  }
}

struct HeaderCase {
  int level;
  const char* method;  // jlha's option
  const char* id;      // what the header must say
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << "level " << c.level << " " << c.id;
}

class LzhMember : public testing::TestWithParam<HeaderCase> {};

// The first member of a real archive: its fields, a header judged only
// with all of its bytes, and a proof that fails on any damaged data byte.
TEST_P(LzhMember, HeaderFieldsAndProof) {
  REQUIRE_LZH_TOOLS();
  const HeaderCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> content = prose(6000, 81);
  const std::vector<uint8_t> archive =
      jlha_archive(dir, c.level, {{"LONGNAME.TXT", content}}, c.method);
  LzhHeader header;
  ASSERT_EQ(parse_lzh_header(archive.data(), archive.size(), header),
            LzhParse::kValid);
  EXPECT_EQ(header.level, c.level);
  EXPECT_EQ(std::string(header.method), c.id);
  EXPECT_EQ(std::string(header.name), "LONGNAME.TXT");
  EXPECT_EQ(header.original_bytes, content.size());
  EXPECT_EQ(header.data_crc, lzh_crc16(content.data(), content.size()));
  EXPECT_EQ(header.member_bytes() + 1, static_cast<int64_t>(archive.size()));
  EXPECT_EQ(lzh_header_length(archive.data(), archive.size()),
            header.header_bytes);
  for (size_t n = 0; n < header.header_bytes; ++n) {
    LzhHeader part;
    EXPECT_EQ(parse_lzh_header(archive.data(), n, part), LzhParse::kNeedMore)
        << n;
  }

  const size_t member = archive.size() - 1;
  EXPECT_TRUE(check_lzh_member(archive.data(), member, ~0ull).crc_holds);
  std::vector<uint8_t> damaged = archive;
  damaged[header.header_bytes + (member - header.header_bytes) / 2] ^= 0x10;
  EXPECT_FALSE(check_lzh_member(damaged.data(), member, ~0ull).crc_holds);
  const LzhCheck cut = check_lzh_member(archive.data(), member, 1000);
  EXPECT_FALSE(cut.crc_holds);
  EXPECT_TRUE(cut.cut_short);
  EXPECT_FALSE(check_lzh_member(archive.data(), member - 1, ~0ull).crc_holds);

  // A header byte changed: the checksum (levels 0, 1) or the header CRC
  // (level 2) no longer holds.
  damaged = archive;
  damaged[kLzhOriginalSize] ^= 1;
  EXPECT_EQ(parse_lzh_header(damaged.data(), damaged.size(), header),
            LzhParse::kInvalid);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, LzhMember,
    testing::Values(HeaderCase{0, "", "-lh5-"}, HeaderCase{1, "", "-lh5-"},
                    HeaderCase{2, "", "-lh5-"}, HeaderCase{2, "o6", "-lh6-"},
                    HeaderCase{2, "o7", "-lh7-"}, HeaderCase{1, "z", "-lh0-"},
                    HeaderCase{2, "z", "-lh0-"}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
      std::string id = info.param.id;
      return "level" + std::to_string(info.param.level) + "_" + id.substr(1, 3);
    });

// Junk after a compressed member's data, counted in its compressed size:
// the decoder gives the right bytes and CRC but stops far from the data's
// end, so the member is not proven.
TEST(LzhMemberCheck, DataTheDecoderLeavesUnreadIsNoProof) {
  REQUIRE_LZH_TOOLS();
  TempDir dir;
  std::vector<uint8_t> member =
      jlha_archive(dir, 0, {{"P.TXT", prose(5000, 83)}});
  member.pop_back();  // the end byte
  ASSERT_TRUE(check_lzh_member(member.data(), member.size(), ~0ull).crc_holds);
  const std::vector<uint8_t> junk = random_bytes(100, 84);
  member.insert(member.end(), junk.begin(), junk.end());
  store_le32(&member[kLzhCompressedSize],
             load_le32(&member[kLzhCompressedSize]) + 100);
  fix_checksum(member, 0);
  EXPECT_FALSE(check_lzh_member(member.data(), member.size(), ~0ull).crc_holds);
}

// Hand-made members: a method liblhasa has no decoder for, and a member
// without data.
TEST(LzhMemberCheck, UnknownMethodNeverHoldsAndAnEmptyMemberHolds) {
  std::vector<uint8_t> empty = stored_member("E.BIN", {});
  EXPECT_TRUE(check_lzh_member(empty.data(), empty.size(), ~0ull).crc_holds);
  std::vector<uint8_t> unknown = stored_member("U.BIN", random_bytes(50, 82));
  std::copy_n("-zz9-", 5, unknown.begin() + 2);
  fix_checksum(unknown, 0);
  LzhHeader header;
  ASSERT_EQ(parse_lzh_header(unknown.data(), unknown.size(), header),
            LzhParse::kValid);
  EXPECT_FALSE(
      check_lzh_member(unknown.data(), unknown.size(), ~0ull).crc_holds);
}

TEST(HeaderChecksum, SumsTheHeaderBytesAfterTheFirstTwo) {
  uint8_t header[257] = {};
  EXPECT_TRUE(header_checksum_ok(header));  // size 0, checksum 0
  header[0] = 255;
  for (int i = 2; i < 257; ++i) header[i] = 1;
  header[1] = 255;
  EXPECT_TRUE(header_checksum_ok(header));
  header[256] = 2;  // the last byte counts
  EXPECT_FALSE(header_checksum_ok(header));
}

}  // namespace
}  // namespace zelk
