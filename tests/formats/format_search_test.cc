// The chain search on fragmented files laid into an in-memory array of
// clusters, with foreign clusters between the pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "formats/fixture_files.h"
#include "formats/format_search.h"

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

}  // namespace
}  // namespace zelk
