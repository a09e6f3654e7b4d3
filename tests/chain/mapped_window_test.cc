// Clusters judged where the image's pages lie: a mapped page that cannot be
// read neither ends the program nor passes for data. A file cut short under
// the mapping is the fault a test can make: its pages past the end raise
// SIGBUS, and the bytes past the end of its last page read as zeros.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "chain/chain_automatic.h"
#include "os/linux/file_store.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"
#include "volume/drive_context.h"
#include "volume/volume_status.h"

namespace zelk {
namespace {

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/zelk-mapped-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  void cut_to(uint64_t size) const {
    ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(size)), 0);
  }

 private:
  std::string path_;
};

std::unique_ptr<FileStore> open_store(const std::string& path) {
  std::string reason;
  auto store = FileStore::open(path, {}, reason);
  EXPECT_NE(store, nullptr) << reason;
  return store;
}

std::vector<uint8_t> numbered(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
  return bytes;
}

TEST(MappedFile, PagesCutOffReadAsZerosAndTheRangeSaysSo) {
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const auto p = static_cast<size_t>(page);
  const std::vector<uint8_t> bytes = numbered(8 * p);
  TempFile file(bytes);
  auto store = open_store(file.path());
  ASSERT_NE(store, nullptr);
  // Off a page border, as the data area of a volume may be.
  auto mapped = store->map_bytes(p + 100, 5 * p);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->data()[0], bytes[p + 100]);
  EXPECT_EQ(mapped->data()[5 * p - 1], bytes[6 * p + 99]);
  EXPECT_FALSE(mapped->faulted());
  EXPECT_TRUE(mapped->intact());

  // Cut inside the fourth page: what is left of it reads as zeros without
  // a fault, the pages after it fault.
  file.cut_to(3 * p + 10);
  auto rest = store->map_bytes(3 * p, 2 * p);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->data()[5], bytes[3 * p + 5]);
  EXPECT_EQ(rest->data()[200], 0);
  EXPECT_FALSE(rest->faulted());
  EXPECT_FALSE(rest->intact());

  const volatile uint8_t* cut = mapped->data() + 4 * p;
  EXPECT_EQ(*cut, 0);
  EXPECT_TRUE(mapped->faulted());
  EXPECT_FALSE(mapped->intact());
  // The bytes before the cut are as they were.
  EXPECT_EQ(mapped->data()[p], bytes[2 * p + 100]);
  // The transfer names the fault.
  std::vector<uint8_t> buffer(p);
  EXPECT_NE(store->read_at(4 * p, buffer.data(), p), 0);
  // The range a store does not hold is not mapped.
  EXPECT_EQ(store->map_bytes(7 * p, 2 * p), nullptr);
}

TEST(MappedFileDeathTest, AFaultOutsideTheMappingsStillEndsTheProgram) {
  const std::vector<uint8_t> bytes = numbered(1 << 16);
  TempFile file(bytes);
  EXPECT_DEATH(
      {
        auto store = open_store(file.path());
        auto mapped = store->map_bytes(0, bytes.size());
        if (mapped != nullptr) std::raise(SIGBUS);
        std::fprintf(stderr, "went on\n");
        std::_Exit(0);
      },
      "");
}

// Mode b over an image file on the disk, free binary clusters from the
// file's first cluster on, the file cut short after it was opened.
constexpr uint16_t kFirst = 10;
constexpr uint32_t kClusters = 600;  // of the deleted file

class CutImage : public testing::Test {
 protected:

  CutImage() : image_(test::ImageBuilder::fat16(40000, 8)) {
    std::vector<uint8_t> noise(image_.cluster_bytes());
    uint32_t state = 12345;
    for (uint16_t n = 2; n <= image_.highest_cluster(); ++n) {
      image_.fat(n, n < kFirst ? 0xFFFF : 0);
      for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
      }
      image_.cluster_data(n, noise);
    }
    image_.fat(kFirst, 0xFFFF);
    file_ = std::make_unique<TempFile>(image_.build());
  }
  ~CutImage() override {
    if (context_.params != nullptr) close_drive(context_);
  }

  RecoveryContext& open() {
    auto store = open_store(file_->path());
    std::string reason;
    EXPECT_GT(fake_.drives().add(std::move(store), reason, "image"), 0)
        << reason;
    open_drive_with_buffers(context_, fake_.drives(),
                            fake_.drives().first_mapped_drive());
    return context_;
  }

  // The cluster named by the fault, 0 when there was none.
  Cluster fault_of_mode_b() {
    try {
      const ProposedChain chain = chain_automatic(
          context_, kClusters * image_.cluster_bytes(), kFirst, 'b');
      EXPECT_EQ(chain.clusters.size(), kClusters);
      EXPECT_EQ(chain.clusters.back(), kFirst + kClusters - 1);
      return 0;
    } catch (const VolumeFailure& failure) {
      EXPECT_STREQ(failure.volume.operation, "read cluster ");
      return failure.volume.cluster;
    }
  }

  FakePlatform fake_;
  PlatformScope scope_{fake_};
  test::ImageBuilder image_;
  std::unique_ptr<TempFile> file_;
  RecoveryContext context_;
};

TEST_F(CutImage, TheWholeFileIsJudgedInPlace) {
  open();
  const size_t before = fake_.transfers().size();
  EXPECT_EQ(fault_of_mode_b(), 0u);
  // No cluster was read by a transfer, and no later reader is given bytes
  // seen in place.
  EXPECT_EQ(fake_.transfers().size(), before);
  EXPECT_FALSE(context_.window->holds(kFirst + 1));
}

// Cut at a cluster's start, inside one, and a byte before its end, in the
// middle of the file and in its last cluster, where no page after the cut
// is touched: the fault names the first cluster that is not whole, as a
// transfer of it does, and no cluster is taken from the zeros past the cut.
struct Cut {
  uint16_t cluster;  // after the file's first
  uint32_t into;     // bytes of it left
};

void PrintTo(const Cut& c, std::ostream* os) {
  *os << "cluster " << c.cluster << " + " << c.into;
}

class CutImageAt : public CutImage, public testing::WithParamInterface<Cut> {};

TEST_P(CutImageAt, NamesTheFirstClusterNotWhole) {
  const auto cut = static_cast<uint16_t>(kFirst + GetParam().cluster);
  open();
  file_->cut_to(image_.cluster_offset(cut) + GetParam().into);
  EXPECT_EQ(fault_of_mode_b(), cut);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CutImageAt,
                         testing::Values(Cut{300, 0}, Cut{300, 100},
                                         Cut{300, 4095},
                                         Cut{kClusters - 1, 100}));

}  // namespace
}  // namespace zelk
