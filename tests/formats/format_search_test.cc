// The chain search on fragmented files laid into an in-memory array of
// clusters, with foreign clusters between the pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "formats/fixture_files.h"
#include "formats/format_search.h"
#include "formats/jpeg.h"

namespace zelk {
namespace {

using test::format_file;
using Outcome = FormatSearchResult::Outcome;

constexpr uint32_t kCluster = 2048;
constexpr uint32_t kFirst = 2;  // FAT's first data cluster

class MemoryDisk : public ClusterReader {
 public:
  // Appends the bytes as whole clusters; returns the first one's number.
  uint32_t add(std::span<const uint8_t> bytes) {
    const uint32_t first = next();
    for (size_t at = 0; at < bytes.size(); at += kCluster) {
      std::vector<uint8_t> c(kCluster, 0);
      std::copy_n(bytes.begin() + at, std::min<size_t>(kCluster, bytes.size() - at), c.begin());
      clusters_.push_back(std::move(c));
    }
    return first;
  }
  uint32_t next() const { return kFirst + static_cast<uint32_t>(clusters_.size()); }
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override {
    ++reads;
    if (cluster == unreadable || cluster < kFirst || cluster >= next()) return false;
    std::memcpy(out.data(), clusters_[cluster - kFirst].data(), kCluster);
    return true;
  }
  std::vector<uint8_t> read_chain(const std::vector<uint32_t>& chain, uint64_t size) {
    std::vector<uint8_t> out;
    for (uint32_t c : chain) {
      const auto& data = clusters_[c - kFirst];
      out.insert(out.end(), data.begin(), data.end());
    }
    out.resize(size);
    return out;
  }
  uint32_t unreadable = 0;
  uint64_t reads = 0;

 private:
  std::vector<std::vector<uint8_t>> clusters_;
};

std::span<const uint8_t> clusters(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  if (from * kCluster > bytes.size()) {
    ADD_FAILURE() << "a fixture shorter than its case";
    return {};
  }
  count = std::min(count, (bytes.size() - from * kCluster + kCluster - 1) / kCluster);
  if (from * kCluster + count * kCluster > bytes.size())
    return std::span<const uint8_t>(bytes).subspan(from * kCluster);
  return std::span<const uint8_t>(bytes).subspan(from * kCluster, count * kCluster);
}

// What lies between two pieces of the file.
enum class Filler { kText, kRandom, kOtherPhoto, kOtherDeleted };

struct SearchCase {
  const char* name;
  const char* file;
  std::vector<size_t> cuts;  // cluster positions where a piece ends
  std::vector<size_t> gaps;  // foreign clusters after each cut
  Filler filler;
};

struct Layout {
  MemoryDisk disk;
  FormatSearchRequest request;
  std::vector<uint8_t> original;
};

void lay_out(const SearchCase& c, Layout* l) {
  l->original = format_file(c.file);
  const auto text = format_file("text.txt");
  const auto other = format_file("other.jpg");
  std::mt19937 random(7);
  const size_t count = (l->original.size() + kCluster - 1) / kCluster;
  l->request.cluster_size = kCluster;
  l->request.file_size = l->original.size();
  // A live file before it, which is not a candidate.
  l->disk.add(clusters(text, 0, 2));
  size_t from = 0, other_at = 3;
  for (size_t i = 0; i <= c.cuts.size(); ++i) {
    const size_t to = i < c.cuts.size() ? c.cuts[i] : count;
    const uint32_t first = l->disk.add(clusters(l->original, from, to - from));
    if (from == 0) l->request.first_cluster = first;
    from = to;
    if (i == c.cuts.size()) break;
    const size_t n = c.gaps[i];
    std::vector<uint8_t> fill(n * kCluster);
    switch (c.filler) {
      case Filler::kText:
        std::copy_n(text.begin() + i * kCluster, fill.size(), fill.begin());
        break;
      case Filler::kRandom:
        for (auto& b : fill) b = static_cast<uint8_t>(random());
        break;
      case Filler::kOtherPhoto:
        // Entropy-coded data of a photo with the same tables.
        std::copy_n(other.begin() + other_at * kCluster, fill.size(), fill.begin());
        other_at += n;
        break;
      case Filler::kOtherDeleted:
        // Another deleted photo's run, its header first.
        std::copy_n(other.begin(), fill.size(), fill.begin());
        break;
    }
    const uint32_t gap = l->disk.add(fill);
    if (c.filler == Filler::kOtherDeleted)
      l->request.other_runs.push_back({gap, static_cast<uint32_t>(n)});
  }
  l->disk.add(clusters(text, 10, 6));  // free clusters after it
  for (uint32_t k = l->request.first_cluster + 1; k < l->disk.next(); ++k)
    l->request.candidates.push_back(k);
}

class Fragmented : public testing::TestWithParam<SearchCase> {};

TEST_P(Fragmented, SearchRebuildsTheFileByteExact) {
  Layout l;
  lay_out(GetParam(), &l);
  const FormatSearchResult r = search_format_chain(l.request, l.disk);
  ASSERT_EQ(r.outcome, Outcome::kProven) << r.proof;
  EXPECT_EQ(l.disk.read_chain(r.chain, l.original.size()), l.original);
  EXPECT_EQ(r.messages.size(), GetParam().cuts.size());
  EXPECT_FALSE(r.proof.empty());
  if (GetParam().filler == Filler::kOtherDeleted) {
    EXPECT_EQ(r.choices, GetParam().cuts.size() + 1) << "known runs need no guess";
  }
}

const SearchCase kCases[] = {
    {"baseline_text_three_pieces", "baseline.jpg", {5, 12}, {2, 1}, Filler::kText},
    {"baseline_random_four_pieces", "baseline.jpg", {3, 9, 15}, {1, 3, 2}, Filler::kRandom},
    {"progressive_random", "progressive.jpg", {6, 13}, {2, 1}, Filler::kRandom},
    {"exif_text", "exif.jpg", {1, 10}, {1, 2}, Filler::kText},
    {"restart_other_photo", "restart.jpg", {7}, {4}, Filler::kOtherPhoto},
    {"baseline_other_photo", "baseline.jpg", {8}, {3}, Filler::kOtherPhoto},
    {"baseline_other_photo_twice", "baseline.jpg", {5, 14}, {2, 3}, Filler::kOtherPhoto},
    {"baseline_other_deleted_runs", "baseline.jpg", {4, 11}, {3, 5}, Filler::kOtherDeleted},
    {"png_four_pieces", "image.png", {10, 25, 40}, {2, 1, 3}, Filler::kRandom},
    {"png_text", "image.png", {20}, {2}, Filler::kText},
    // Deflate data take foreign bytes for codes and complain at the CRC,
    // if at all: only one gap is found, by trying each place from the end.
    {"gzip_two_pieces", "data.gz", {55}, {2}, Filler::kText},
};

INSTANTIATE_TEST_SUITE_P(Search, Fragmented, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Search, ContiguousFileTakesOneChoice) {
  Layout l;
  lay_out({"whole", "baseline.jpg", {}, {}, Filler::kText}, &l);
  const FormatSearchResult r = search_format_chain(l.request, l.disk);
  ASSERT_EQ(r.outcome, Outcome::kProven) << r.proof;
  EXPECT_EQ(r.choices, 1u);
  EXPECT_STREQ(r.format->name, "JPEG");
  EXPECT_EQ(r.proof, "JPEG decodes to its end");
}

TEST(Search, BoundOfChoicesIsReachedAndSaid) {
  Layout l;
  lay_out({"", "baseline.jpg", {3, 9, 15}, {1, 3, 2}, Filler::kRandom}, &l);
  l.request.bounds.max_choices = 3;
  const FormatSearchResult r = search_format_chain(l.request, l.disk);
  EXPECT_EQ(r.outcome, Outcome::kBoundReached);
  EXPECT_EQ(r.choices, 3u);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.back(), "bound reached: 3 choices");
  EXPECT_EQ(r.chain.size(), (l.original.size() + kCluster - 1) / kCluster);

  l.request.bounds.max_choices = 1000;
  l.request.bounds.max_decoded_bytes = 2 * l.original.size();
  const FormatSearchResult bytes = search_format_chain(l.request, l.disk);
  EXPECT_EQ(bytes.outcome, Outcome::kBoundReached);
  EXPECT_LE(bytes.decoded_bytes, 2 * l.original.size());
}

TEST(Search, ForeignClustersAreNeverTaken) {
  Layout l;
  lay_out({"", "data.gz", {8}, {2}, Filler::kText}, &l);
  // The gap is known to be a live file's: the first choice is right.
  const uint32_t gap = l.request.first_cluster + 8;
  l.request.foreign = {gap, gap + 1};
  const FormatSearchResult r = search_format_chain(l.request, l.disk);
  ASSERT_EQ(r.outcome, Outcome::kProven) << r.proof;
  EXPECT_EQ(r.choices, 1u);
  EXPECT_EQ(std::count(r.chain.begin(), r.chain.end(), gap), 0);
}

TEST(Search, UnreadableClusterTooFewClustersNoFormat) {
  Layout l;
  lay_out({"", "data.gz", {8}, {2}, Filler::kText}, &l);
  l.disk.unreadable = l.request.first_cluster + 3;
  EXPECT_EQ(search_format_chain(l.request, l.disk).outcome, Outcome::kReadError);
  l.disk.unreadable = 0;
  auto few = l.request;
  few.candidates.resize(5);
  EXPECT_EQ(search_format_chain(few, l.disk).outcome, Outcome::kTooFewClusters);
  auto text = l.request;
  text.first_cluster = kFirst;  // the live text file
  EXPECT_EQ(search_format_chain(text, l.disk).outcome, Outcome::kNoFormat);
}

TEST(Search, CorruptFileIsNotProvenWithinItsBounds) {
  Layout l;
  lay_out({"", "baseline.jpg", {}, {}, Filler::kText}, &l);
  // Every free cluster after the photo's first half is text: no chain proves.
  l.request.candidates.clear();
  const uint32_t text_first = l.disk.add(format_file("text.txt"));
  for (uint32_t k = l.request.first_cluster + 1; k < l.request.first_cluster + 10; ++k)
    l.request.candidates.push_back(k);
  for (uint32_t k = text_first; k < l.disk.next(); ++k) l.request.candidates.push_back(k);
  l.request.bounds.max_gap = 4;
  const FormatSearchResult r = search_format_chain(l.request, l.disk);
  EXPECT_NE(r.outcome, Outcome::kProven);
  EXPECT_FALSE(r.proof.empty());
  EXPECT_LE(r.choices, l.request.bounds.max_choices);
}

// Two photos written at the same time: their pieces take turns on the disk.
// Both are noisy and share their Huffman tables, so each decodes the
// other's data without a complaint and the seams do not tell; the search
// of either may give back its own bytes or no proof, never another chain
// called proven.
struct Pair {
  MemoryDisk disk;
  std::vector<uint8_t> a, b;
  uint32_t a_first = 0, b_first = 0;
  std::vector<uint32_t> free_clusters;  // every cluster after the live text

  FormatSearchRequest request(bool for_a, bool rival_known) const {
    FormatSearchRequest r;
    r.cluster_size = kCluster;
    const uint32_t first = for_a ? a_first : b_first;
    const uint32_t other = for_a ? b_first : a_first;
    const auto& own = for_a ? a : b;
    const auto& theirs = for_a ? b : a;
    r.first_cluster = first;
    r.file_size = own.size();
    for (uint32_t c : free_clusters) {
      if (c > first) r.candidates.push_back(c);
      if (c < first && c > other) r.before.push_back(c);
    }
    if (rival_known)
      r.other_runs.push_back({other, static_cast<uint32_t>((theirs.size() + kCluster - 1) / kCluster),
                              theirs.size()});
    else
      r.others_unknown = true;
    return r;
  }
};

// pieces: clusters of a, then of b, in turns.
void lay_out_pair(const std::vector<size_t>& pieces, Pair* p, const char* a = "baseline.jpg",
                  const char* b = "other.jpg") {
  p->a = format_file(a);
  p->b = format_file(b);
  p->disk.add(clusters(format_file("text.txt"), 0, 2));
  const size_t counts[2] = {(p->a.size() + kCluster - 1) / kCluster,
                            (p->b.size() + kCluster - 1) / kCluster};
  size_t at[2] = {0, 0};
  for (size_t i = 0; at[0] < counts[0] || at[1] < counts[1]; ++i) {
    const int w = i % 2;
    const size_t n = i < pieces.size() ? pieces[i] : counts[w];
    const size_t take = std::min(n, counts[w] - at[w]);
    if (take == 0) continue;
    const uint32_t c = p->disk.add(clusters(w ? p->b : p->a, at[w], take));
    if (at[w] == 0) (w ? p->b_first : p->a_first) = c;
    at[w] += take;
  }
  p->disk.add(clusters(format_file("text.txt"), 10, 6));
  for (uint32_t c = p->a_first; c < p->disk.next(); ++c) p->free_clusters.push_back(c);
}

TEST(Search, InterleavedNoisyPhotosAreExactOrNotProven) {
  const std::vector<std::vector<size_t>> layouts = {
      {3, 2, 4, 5}, {2, 2, 2, 2, 2, 2}, {5, 1, 1, 6}, {1, 3, 6, 2, 3}};
  int proven = 0;
  for (const auto& pieces : layouts) {
    Pair p;
    lay_out_pair(pieces, &p);
    for (const bool for_a : {true, false}) {
      const FormatSearchRequest request = p.request(for_a, true);
      const FormatSearchResult r = search_format_chain(request, p.disk);
      SCOPED_TRACE(testing::Message() << "pieces " << testing::PrintToString(pieces)
                                      << (for_a ? " a" : " b") << ": " << r.proof);
      if (!r.proven()) continue;
      ++proven;
      EXPECT_EQ(p.disk.read_chain(r.chain, request.file_size), for_a ? p.a : p.b);
    }
  }
  // The pair that makes both prove is found for some of them.
  EXPECT_GE(proven, 2);
}

// Two photos written cluster by cluster in turns, as a driver that gives a
// growing file the next free cluster leaves them: each's gap search would
// need a gap per turn, where the turn its first join shows settles them.
// One has restart markers: its clusters break the other's decoding, so
// each file's search alone agrees with the other's turns. (Two noisy
// photos that share their tables would decode each other's clusters too:
// no proof, as InterleavedNoisyPhotosAreExactOrNotProven shows.)
struct Turns {
  const char* name;
  size_t a, b;  // clusters of each per turn
};

class Interleaved : public testing::TestWithParam<Turns> {};

TEST_P(Interleaved, TurnsOfTheFirstJoinProveBothExact) {
  std::vector<size_t> pieces;
  for (int i = 0; i < 200; ++i) {
    pieces.push_back(GetParam().a);
    pieces.push_back(GetParam().b);
  }
  Pair p;
  lay_out_pair(pieces, &p, "restart.jpg", "other.jpg");
  for (const bool for_a : {true, false}) {
    const FormatSearchRequest request = p.request(for_a, true);
    const FormatSearchResult r = search_format_chain(request, p.disk);
    SCOPED_TRACE(for_a ? "a" : "b");
    ASSERT_EQ(r.outcome, Outcome::kProven) << r.proof;
    EXPECT_EQ(p.disk.read_chain(r.chain, request.file_size), for_a ? p.a : p.b);
  }
}

const Turns kTurns[] = {
    {"period_1", 1, 1}, {"period_2", 2, 2}, {"period_3", 3, 3},
    {"one_then_two", 1, 2}, {"three_then_one", 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Search, Interleaved, testing::ValuesIn(kTurns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Search, JoinsNothingJudgesAreNotProven) {
  // A folder-less search (a lost file's) knows no rival: a noisy photo's
  // gap over another photo's data is not a proof, a photo's whose restart
  // markers bound the join is.
  Layout noisy;
  lay_out({"", "baseline.jpg", {8}, {3}, Filler::kOtherPhoto}, &noisy);
  noisy.request.others_unknown = true;
  const FormatSearchResult r = search_format_chain(noisy.request, noisy.disk);
  EXPECT_EQ(r.outcome, Outcome::kNotProven);
  EXPECT_EQ(r.proof, "JPEG decodes to its end, but its gaps may have taken another file's clusters");

  Layout l;
  lay_out({"", "restart.jpg", {7}, {4}, Filler::kOtherPhoto}, &l);
  l.request.others_unknown = true;
  const FormatSearchResult rst = search_format_chain(l.request, l.disk);
  ASSERT_EQ(rst.outcome, Outcome::kProven) << rst.proof;
  EXPECT_EQ(l.disk.read_chain(rst.chain, l.original.size()), l.original);
}

TEST(Jpeg, RestartOffsetsCycleInOrderAndStopAtTheFirstOutOfSequence) {
  const auto restart = format_file("restart.jpg");
  const std::vector<uint64_t> at = jpeg_restart_offsets(restart);
  ASSERT_GT(at.size(), 8u);
  for (size_t k = 0; k < at.size(); ++k) {
    ASSERT_LT(at[k] + 1, restart.size());
    EXPECT_EQ(restart[at[k]], 0xFF);
    EXPECT_EQ(restart[at[k] + 1], 0xD0 + k % 8) << k;
    if (k) {
      EXPECT_GT(at[k], at[k - 1]);
    }
  }
  EXPECT_TRUE(jpeg_restart_offsets(format_file("baseline.jpg")).empty());
  auto swapped = restart;
  std::swap(swapped[at[3] + 1], swapped[at[4] + 1]);
  EXPECT_EQ(jpeg_restart_offsets(swapped).size(), 3u);
  EXPECT_TRUE(jpeg_restart_offsets(std::vector<uint8_t>{0xFF, 0xD8}).empty());
}

}  // namespace
}  // namespace zelk
