// The carve on clusters served from memory: a million clusters that each
// open like a file stay within the carve's bounds, and a file is carved
// whole between them.

#include "lost/carve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zelk {
namespace {

constexpr uint32_t kClusterBytes = 512;

// Every cluster opens with one pattern; a few hold given bytes instead.
class PatternReader : public ClusterReader {
 public:
  explicit PatternReader(std::vector<uint8_t> pattern) : pattern_(std::move(pattern)) {}
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override {
    ++reads;
    std::memset(out.data(), 0, out.size());
    if (cluster >= placed_first_ && cluster - placed_first_ < placed_clusters()) {
      const size_t at = size_t{cluster - placed_first_} * kClusterBytes;
      std::memcpy(out.data(), placed_.data() + at,
                  std::min<size_t>(kClusterBytes, placed_.size() - at));
    } else {
      std::memcpy(out.data(), pattern_.data(), std::min(pattern_.size(), out.size()));
    }
    return true;
  }
  void place(uint32_t first, std::vector<uint8_t> bytes) {
    placed_first_ = first;
    placed_ = std::move(bytes);
  }
  uint64_t reads = 0;

 private:
  uint32_t placed_clusters() const {
    return static_cast<uint32_t>((placed_.size() + kClusterBytes - 1) / kClusterBytes);
  }
  std::vector<uint8_t> pattern_;
  uint32_t placed_first_ = 0;
  std::vector<uint8_t> placed_;
};

// A gzip member of stored blocks: small, exact, and proven by its CRC.
std::vector<uint8_t> stored_gzip(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(k * 7 + 3);
  std::vector<uint8_t> out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  for (size_t at = 0; at < n;) {
    const size_t len = std::min<size_t>(65535, n - at);
    out.push_back(at + len == n ? 1 : 0);
    out.push_back(len & 0xff);
    out.push_back(len >> 8);
    out.push_back(~len & 0xff);
    out.push_back((~len >> 8) & 0xff);
    out.insert(out.end(), data.begin() + at, data.begin() + at + len);
    at += len;
  }
  uint32_t crc = 0xffffffff;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int k = 0; k < 4; ++k) out.push_back((crc >> (8 * k)) & 0xff);
  for (int k = 0; k < 4; ++k) out.push_back((n >> (8 * k)) & 0xff);
  return out;
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> pattern;
};

TEST(Carve, AMillionClustersThatOpenLikeFilesStayBounded) {
  const HostileCase cases[] = {
      // A JPEG's start and nothing that decodes.
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}},
      // A PNG whose first chunk claims 2 GB: cut short whatever follows.
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x7F, 0xFF, 0xFF, 0xF0,
               'I', 'H', 'D', 'R'}},
      // A gzip header whose stored block claims more than there is.
      {"gzip", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0, 0xff, 0xff, 0, 0}},
  };
  std::vector<uint32_t> free(1'000'000);
  for (uint32_t k = 0; k < free.size(); ++k) free[k] = k + 2;
  for (const HostileCase& c : cases) {
    PatternReader reader(c.pattern);
    const std::vector<uint8_t> file = stored_gzip(5000);
    reader.place(500'000, file);
    CarveLimits limits;
    limits.most_file_bytes = 1 << 20;
    const CarveResult result = carve_clusters(free, kClusterBytes, reader, limits);
    // Each cluster's head once, then a bounded few per signature.
    EXPECT_LE(reader.reads, uint64_t{64} * free.size()) << c.name;
    // A few more: the ones a failing file tried in its way as it failed.
    EXPECT_LE(result.not_proven, limits.most_failures + 4) << c.name;
    EXPECT_TRUE(result.stopped) << c.name;
    EXPECT_TRUE(result.files.empty() ||
                (result.files.size() == 1 && result.files[0].size == file.size()))
        << c.name;
  }
}

TEST(Carve, AFileBetweenOthersIsCarvedWhole) {
  // Zeros all round, a stored gzip member at cluster 102.
  PatternReader reader({0});
  const std::vector<uint8_t> file = stored_gzip(3000);
  reader.place(102, file);
  std::vector<uint32_t> free;
  for (uint32_t c = 2; c < 400; ++c) free.push_back(c);
  const CarveResult result = carve_clusters(free, kClusterBytes, reader);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].size, file.size());
  EXPECT_EQ(result.files[0].chain.front(), 102u);
  EXPECT_EQ(result.files[0].chain.size(), (file.size() + kClusterBytes - 1) / kClusterBytes);
  EXPECT_EQ(carved_file_name(result.files[0]), "f0000102.gz");
}

}  // namespace
}  // namespace zelk
