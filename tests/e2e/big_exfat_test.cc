// A 3 TiB exFAT volume (more than 2^32 sectors of 512 bytes), sparse, made
// by mkfs.exfat, with deleted files planted where their data lies across
// and past the 2 TiB mark: listed, copied out and recovered in place by the
// real binary, then judged by fsck.exfat -n and read back through
// exfat-fuse where a loop device and FUSE are at hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

constexpr uint64_t kMark = uint64_t{1} << 32;  // the first sector past 2 TiB
constexpr uint64_t kVolumeSectors = uint64_t{3} << 31;  // 3 TiB

struct Planted {
  const char* name;
  size_t size;
  uint32_t seed;
  uint64_t sector;  // where its data begins, about
  bool chained;     // its clusters follow the (zeroed) FAT
};

// The first begins below the mark and ends past it; the others lie wholly
// past it, the last near the end of the volume.
const Planted kFiles[] = {
    {"straddle.bin", 3000000, 11, kMark - 8, false},
    {"chained.bin", 1500000, 12, kMark + 1000000000, true},
    {"far.bin", 1200000, 13, kVolumeSectors - 40000, false},
};

// The chaining modes take clusters of up to 256 sectors: on 1 MB clusters
// the chained file is skipped with the reason.
bool modes_fit(const std::string& cluster) { return cluster != "1M"; }

class BigExfat : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (run_shell("command -v mkfs.exfat && command -v fsck.exfat").status != 0) {
      GTEST_SKIP() << "exfatprogs is missing";
    }
    image_ = dir_.file("big.img");
    if (run_shell("truncate -s 3T " + quote(image_) + " 2>/dev/null").status != 0) {
      GTEST_SKIP() << "the file system of " << dir_.path()
                   << " cannot hold a 3 TiB sparse file";
    }
    must_run("mkfs.exfat -c " + std::string(GetParam()) + " " + quote(image_) +
             " >/dev/null");
    for (const Planted& f : kFiles) {
      const std::string data = dir_.file(std::string(f.name) + ".orig");
      write_file(data, random_bytes(f.size, f.seed));
      must_run(std::string(ZELK_PIL_PYTHON) + " " + quote(ZELK_PLANT_EXFAT_FILE) +
               " " + quote(image_) + " " + f.name + " " + quote(data) + " " +
               std::to_string(f.sector) + (f.chained ? " chained" : ""));
    }
  }

  TempDir dir_;
  std::string image_;
};

TEST_P(BigExfat, ListsCopiesAndRecoversFilesPastTheMark) {
  const bool chaining = modes_fit(GetParam());
  const std::string tally =
      chaining ? "recovered 3, skipped 0\n" : "recovered 2, skipped 1\n";
  const int status = chaining ? 0 : 4;
  CommandResult r = run_zelk({"--image", image_, "-q", "A:\\"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const Planted& f : kFiles) {
    EXPECT_NE(r.out.find("free  " + std::string(f.name) + "  \n"), std::string::npos)
        << r.out;
  }

  const std::string out = dir_.file("out");
  r = run_zelk({"--image", image_, "--copy-to=" + out, "--all=a", "A:\\"});
  EXPECT_EQ(r.status, status) << r.out << r.err;
  EXPECT_TRUE(shows(r, tally)) << r.out;
  if (!chaining) {
    EXPECT_TRUE(shows(r, "A:\\chained.bin: skipped, its FAT chain is gone, and "
                         "the chaining modes take clusters of up to 256 sectors\n"))
        << r.out;
  }
  for (const Planted& f : kFiles) {
    if (f.chained && !chaining) continue;
    EXPECT_TRUE(same_bytes(read_file(out + "/" + f.name), random_bytes(f.size, f.seed)))
        << f.name;
  }
  // The copy left the sets deleted.
  r = run_zelk({"--image", image_, "-q", "A:\\"});
  EXPECT_NE(r.out.find("free  far.bin  \n"), std::string::npos) << r.out;

  r = run_zelk({"--image", image_, "--all=a", "A:\\"});
  EXPECT_EQ(r.status, status) << r.out << r.err;
  EXPECT_TRUE(shows(r, tally)) << r.out;
  CommandResult fsck = run_shell("fsck.exfat -n " + quote(image_));
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  EXPECT_NE(fsck.out.find(chaining ? "files 3" : "files 2"), std::string::npos)
      << fsck.out;

  if (run_shell("command -v mount.exfat-fuse && command -v fusermount3").status != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    std::cout << "exfat-fuse or /dev/fuse missing: files not read back\n";
    return;
  }
  test::LoopDevice loop(image_, 0, 0);
  if (loop.device().empty()) {
    std::cout << "no loop device: files not read back\n";
    return;
  }
  const std::string mount = dir_.file("mnt");
  must_run("mkdir " + quote(mount) + " && mount.exfat-fuse -o ro " +
           quote(loop.device()) + " " + quote(mount) + " >/dev/null");
  std::string commands = "true";
  for (const Planted& f : kFiles) {
    if (f.chained && !chaining) continue;
    commands += " && cmp " + quote(mount + "/" + f.name) + " " +
                quote(dir_.file(std::string(f.name) + ".orig"));
  }
  CommandResult compared = run_shell(commands);
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  must_run("fusermount3 -u " + quote(mount));
}

INSTANTIATE_TEST_SUITE_P(Clusters, BigExfat, ::testing::Values("128K", "1M"),
                         [](const auto& info) {
                           return std::string(info.param) == "1M" ? "Of1M"
                                                                  : "Of128K";
                         });

}  // namespace
}  // namespace zelk::e2e
