// The boot sector checks against volumes that mkfs.fat makes: the derived
// layout must agree with what fsck.fat reports for the same volume.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "volume/volume_probe.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

// Runs the real tools through the shell in a temporary directory of its own, so each test can
// reuse names such as v.img without meeting another test's files.
class MkfsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v mkfs.fat > /dev/null 2>&1 && "
                    "command -v fsck.fat > /dev/null 2>&1") != 0) {
      // Returns from SetUp and keeps the test body from running, so a machine without the tools
      // reports a skip and not a failure.
      GTEST_SKIP() << "dosfstools is not installed";
    }
    dir_ = temp_.path();
  }

  // Runs a shell command in the temporary directory; its output in out.
  int run(const std::string& command, std::string* out = nullptr) {
    const std::string file = dir_ + "/out.txt";
    // The braces make the redirection cover the whole command, even several joined by &&. A failed
    // cd stops everything, and each run overwrites the output of the one before.
    const int status = std::system(
        ("cd '" + dir_ + "' && { " + command + "; } > out.txt 2>&1").c_str());
    if (out != nullptr) {
      std::ifstream in(file);
      out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A shell that was killed or never started gives -1, which no comparison with 0 takes for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<uint8_t> read(const std::string& name) {
    // Opened at its end, so that the position gives the file's size before reading starts over
    // from the front.
    std::ifstream in(dir_ + "/" + name, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  test::TempDir temp_;
  std::string dir_;
};

// Finds the pattern in the report and returns its first group as a number, so a pattern needs one
// group of digits. Without a match it records a failure and returns 0, and the remaining fields
// are still compared.
uint64_t field(const std::string& report, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(pattern))) {
    ADD_FAILURE() << "no " << pattern << " in\n" << report;
    return 0;
  }
  return std::stoull(m[1]);
}

TEST_F(MkfsProbe, LayoutAgreesWithFsck) {
  const struct {
    const char* options;
    int kilobytes;
    bool fat16;
  } cases[] = {
      {"-F 12", 1440, false},
      {"-F 12 -s 8 -r 112", 2000, false},
      {"-F 16", 40000, true},
      {"-F 16 -S 2048 -s 4", 40000, true},
      {"-F 16 -s 4", 70000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string report;
    // The old image goes first because mkfs.fat -C does not overwrite a file. Sizes are in KiB;
    // --invariant keeps the volume ID and times constant between runs.
    ASSERT_EQ(run("rm -f v.img && mkfs.fat -C --invariant " + std::string(c.options) +
                  " v.img " + std::to_string(c.kilobytes)),
              0);
    // -n keeps fsck.fat from changing the image that is read next, and -v makes it print the
    // layout.
    ASSERT_EQ(run("fsck.fat -n -v v.img", &report), 0) << report;
    std::vector<uint8_t> image = read("v.img");
    MemoryStore store(image);
    ProbeResult probe = probe_volumes(store);
    ASSERT_EQ(probe.volumes.size(), 1u) << probe.reason;
    const VolumeLayout& layout = probe.volumes[0].layout;
    const DriveParameters& p = layout.params;
    EXPECT_TRUE(probe.volumes[0].floppy_style);
    EXPECT_EQ(p.bytes_per_sector, field(report, R"((\d+) bytes per logical sector)"));
    // The mask is one less than the sectors per cluster: -s 8 gives 7, and 8 * 512 is 4096 bytes.
    EXPECT_EQ((p.cluster_mask + 1u) * p.bytes_per_sector,
              field(report, R"((\d+) bytes per cluster)"));
    EXPECT_EQ(p.reserved_sectors, field(report, R"((\d+) reserved sectors?)"));
    EXPECT_EQ(p.fat_count, field(report, R"((\d+) FATs)"));
    EXPECT_EQ(p.sectors_per_fat, field(report, R"(\(= (\d+) sectors\))"));
    EXPECT_EQ(p.root_entries, field(report, R"((\d+) root directory entries)"));
    EXPECT_EQ(p.first_root_sector,
              field(report, R"(Root directory starts at byte \d+ \(sector (\d+)\))"));
    EXPECT_EQ(p.first_data_sector,
              field(report, R"(Data area starts at byte \d+ \(sector (\d+)\))"));
    EXPECT_EQ(layout.clusters, field(report, R"((\d+) data clusters)"));
    // Cluster numbers start at 2, so 100 clusters would end at number 101.
    EXPECT_EQ(p.highest_cluster_number, layout.clusters + 1);
    EXPECT_EQ(layout.total_sectors, field(report, R"((\d+) sectors total)"));
    EXPECT_EQ(fat_type(layout.params) == FatType::Fat16, c.fat16);
    EXPECT_EQ(field(report, R"((\d+) bit entries)"), c.fat16 ? 16u : 12u);
  }
}

// mkfs.fat's FAT32 layouts: 512-byte and 4 KB sectors, 64 KB clusters.
TEST_F(MkfsProbe, Fat32VolumesAsMkfsMakesThem) {
  struct Case {
    const char* options;
    uint32_t kib;
    uint16_t bytes_per_sector;
    uint32_t cluster_bytes;
  };
  // The sizes keep each volume above the 65525 clusters FAT32 needs: 4300000 KiB in 64 KB clusters
  // still makes about 67000.
  for (const Case c : {Case{"-S 512 -s 1", 80000, 512, 512},
                       Case{"-S 4096 -s 1", 400000, 4096, 4096},
                       Case{"-S 512 -s 128", 4300000, 512, 65536}}) {
    SCOPED_TRACE(c.options);
    // The boot sector is all the probe reads: the first megabyte of the
    // sparse image stands for it.
    ASSERT_EQ(run("rm -f v.img && mkfs.fat -C --invariant -F 32 " +
                  std::string(c.options) + " v.img " + std::to_string(c.kib) +
                  " && head -c 1048576 v.img > h.img && rm v.img"),
              0);
    // The store ends after 1 MiB, far short of the size the boot sector gives, and the probe must
    // still accept the volume.
    MemoryStore store(read("h.img"));
    ProbeResult probe = probe_volumes(store);
    ASSERT_EQ(probe.volumes.size(), 1u) << probe.reason;
    const DriveParameters& p = probe.volumes[0].layout.params;
    EXPECT_EQ(p.fat_bits, 32);
    EXPECT_EQ(p.bytes_per_sector, c.bytes_per_sector);
    EXPECT_EQ((p.cluster_mask + 1u) * p.bytes_per_sector, c.cluster_bytes);
    EXPECT_EQ(p.root_cluster, 2u);
    EXPECT_EQ(p.fsinfo_sector, 1u);
    // A FAT32 root directory is a cluster chain, here from cluster 2, and has no fixed entry
    // count.
    EXPECT_EQ(p.root_entries, 0u);
    EXPECT_TRUE(p.fat_mirrored);
  }
}

TEST_F(MkfsProbe, SfdiskPartitionAtSector2048) {
  // 20 MiB are 40960 sectors; less the 2048 before the partition that leaves 38912, which is the
  // 19456 KiB given to mkfs.fat. dd then copies the partition alone to v.img.
  ASSERT_EQ(run("truncate -s 20M d.img && echo 'start=2048, type=6' | sfdisk -q d.img"
                " && mkfs.fat --invariant --offset=2048 -F 16 d.img 19456"
                " && dd if=d.img of=v.img bs=512 skip=2048 status=none"),
            0);
  MemoryStore disk(read("d.img"));
  ProbeResult probe = probe_volumes(disk);
  ASSERT_EQ(probe.volumes.size(), 1u) << probe.reason;
  // Found through the partition table, unlike the volumes above that start at sector 0.
  EXPECT_FALSE(probe.volumes[0].floppy_style);
  EXPECT_EQ(probe.volumes[0].offset, 2048u * 512);
  EXPECT_EQ(probe.volumes[0].layout.total_sectors, 38912u);

  MemoryStore alone(read("v.img"));
  ProbeResult cut = probe_volumes(alone);
  ASSERT_EQ(cut.volumes.size(), 1u) << cut.reason;
  // The same volume without its disk must give the same numbers, so the data sector is counted
  // from the start of the volume, not of the disk.
  EXPECT_EQ(cut.volumes[0].layout.params.first_data_sector,
            probe.volumes[0].layout.params.first_data_sector);
  EXPECT_EQ(cut.volumes[0].layout.clusters, probe.volumes[0].layout.clusters);
}

}  // namespace
}  // namespace zelk
