// FAT32 volumes, 64 KB clusters and 4 KB sectors as mkfs.fat makes them:
// files deleted with mtools, recovered by the real binary, read back with
// mtools and judged by fsck.fat -n (which also checks FSInfo's free count).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

std::string make_volume(const TempDir& dir, const std::string& options,
                        uint32_t kib) {
  const std::string path = dir.file("v.img");
  must_run("mkfs.fat --invariant -i 12345678 " + options + " -C " +
           quote(path) + " " + std::to_string(kib) + " >/dev/null");
  return path;
}

// FAT32's next-free hint (FSInfo, sector 1 on mkfs.fat's volumes): mtools
// allocates from it, so setting it to 2 makes it fill holes in order.
void reset_allocation_hint(const std::string& path, uint32_t sector_bytes) {
  patch_file(path, sector_bytes + 492, std::string("\x02\0\0\0", 4));
}

void expect_clean(const FatImage& image) {
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

struct Layout {
  const char* name;
  const char* options;
  uint32_t kib;
  uint32_t sector_bytes;
  uint32_t cluster_bytes;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class LargeVolume : public ::testing::TestWithParam<Layout> {};

// A text file in two pieces around a live binary file, recovered in mode t,
// in a subdirectory; then a one-cluster file in the root.
TEST_P(LargeVolume, FragmentedTextAndAOneClusterFile) {
  const Layout& l = GetParam();
  TempDir dir;
  FatImage image = FatImage::open(make_volume(dir, l.options, l.kib));
  image.make_directory("::/DOCS");
  const std::string first = text_bytes(l.cluster_bytes, 1);
  const std::string second = text_bytes(l.cluster_bytes / 2 + 7, 2);
  image.copy_in("::/DOCS/F1", first);
  image.copy_in("::/DOCS/LIVE.BIN", random_bytes(l.cluster_bytes, 3));
  image.copy_in("::/DOCS/F2", second);
  image.remove("::/DOCS/F1");
  image.remove("::/DOCS/F2");
  const bool fat32 = std::string(l.options).find("-F 32") != std::string::npos;
  if (fat32) reset_allocation_hint(image.path(), l.sector_bytes);
  image.copy_in("::/DOCS/REPORT.TXT", first + second);
  image.copy_in("::/ONE.TXT", text_bytes(100, 4));
  image.remove("::/DOCS/REPORT.TXT");
  image.remove("::/ONE.TXT");

  // On a FAT32 volume of more than 65,536 clusters a high word of 0 may have
  // been cleared: the first cluster is confirmed first.
  const std::string confirm = fat32 ? "y" : "";
  CommandResult r = run_zelk({"--image", image.path(), "A:\\DOCS\\REPORT.TXT"},
                             "y" + confirm + "t");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done.\n"), std::string::npos) << r.out;
  r = run_zelk({"--image", image.path(), "ONE.TXT"}, "y" + confirm + "y");
  EXPECT_NE(r.out.find("done.\n"), std::string::npos) << r.out;

  EXPECT_EQ(image.read_back("::/DOCS/REPORT.TXT"), first + second);
  EXPECT_EQ(image.read_back("::/ONE.TXT"), text_bytes(100, 4));
  expect_clean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LargeVolume,
    ::testing::Values(
        Layout{"fat32", "-F 32 -s 1", 65536, 512, 512},
        Layout{"fat32_4k_sectors", "-F 32 -S 4096 -s 1", 400000, 4096, 4096},
        Layout{"fat32_64k_clusters", "-F 32 -s 128", 4300000, 512, 65536},
        Layout{"fat16_64k_clusters", "-F 16 -s 128", 307200, 512, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// Above cluster FFFFh the entry's high word counts, and the listing widens
// the cluster field for such an entry only.
TEST(Fat32, FilesAboveCluster65535) {
  TempDir dir;
  FatImage image = FatImage::open(make_volume(dir, "-F 32 -s 1", 65536));
  image.copy_in("::/FILL.BIN", std::string(36u << 20, 'x'));
  const std::string report = text_bytes(3 * 512 - 20, 5);
  image.copy_in("::/REPORT.TXT", report);
  image.remove("::/REPORT.TXT");

  CommandResult list = run_zelk({"--image", image.path(), "-q"});
  EXPECT_NE(list.out.find("  cluster:00012003H"), std::string::npos) << list.out;
  CommandResult r = run_zelk({"--image", image.path(), "REPORT.TXT"}, "ya");
  EXPECT_NE(r.out.find("done.\n"), std::string::npos) << r.out;
  EXPECT_EQ(image.read_back("::/REPORT.TXT"), report);
  expect_clean(image);
}

// The Windows driver keeps only the low word of a deleted FAT32 entry: the
// listing marks the high digits unknown, and the dialog offers each free
// cluster with that low word until one is taken.
TEST(Fat32, AClearedHighWordIsFoundAgainThroughTheCandidates) {
  TempDir dir;
  FatImage image = FatImage::open(make_volume(dir, "-F 32 -s 1", 65536));
  image.copy_in("::/FILL.BIN", std::string(36u << 20, 'x'));
  const std::string report = text_bytes(3 * 512 - 20, 5);
  image.copy_in("::/REPORT.TXT", report);
  image.remove("::/REPORT.TXT");
  const std::string bytes = image.snapshot();
  const size_t entry = bytes.find(std::string("\xE5" "EPORT  TXT"));
  ASSERT_NE(entry, std::string::npos);
  patch_file(image.path(), entry + 20, std::string(2, '\0'));

  CommandResult list = run_zelk({"--image", image.path(), "-q"});
  EXPECT_NE(list.out.find("  cluster:????2003H  "), std::string::npos)
      << list.out;
  // 2003h belongs to FILL.BIN; 12003h is the first free candidate.
  CommandResult r = run_zelk({"--image", image.path(), "REPORT.TXT"}, "yya");
  EXPECT_NE(strip_escapes(r.out).find(
                "--00012003H, the file's first cluster (Yes/No/Quit)? >"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("done.\n"), std::string::npos) << r.out;
  EXPECT_EQ(image.read_back("::/REPORT.TXT"), report);
  expect_clean(image);
}

// A root directory whose chain comes back to itself is refused, not walked.
TEST(Fat32, ALoopingRootChainEndsWithAMessage) {
  TempDir dir;
  const std::string path = make_volume(dir, "-F 32 -s 1", 65536);
  FatImage image = FatImage::open(path);
  image.copy_in("::/A.TXT", text_bytes(100, 6));
  // Reserved sectors 32: the first FAT starts at byte 16384; the root is
  // cluster 2, made to point at itself.
  patch_file(path, 16384 + 2 * 4, std::string("\x02\0\0\0", 4));
  const std::string before = image.snapshot();
  CommandResult r = run_zelk({"--image", path, "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("dir: the root directory's cluster chain loops\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(image.snapshot(), before);
}

}  // namespace
}  // namespace zelk::e2e
