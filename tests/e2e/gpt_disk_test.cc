// A GPT disk made with sfdisk, FAT volumes in its partitions made with
// mkfs.fat --offset: each FAT partition is a drive from C: on, a deleted
// file is recovered in place, and mtools, fsck.fat (on the partition cut
// out) and sgdisk judge the result.

#include <fstream>
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr uint64_t kEfiStart = 2048;
constexpr uint64_t kDataStart = 22528;
constexpr uint64_t kDataSectors = 40960;

std::string at(const std::string& image, uint64_t sector) {
  return quote(image + "@@" + std::to_string(sector * 512));
}

class GptDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v sfdisk && command -v sgdisk && command -v mkfs.fat").status != 0) {
      GTEST_SKIP() << "sfdisk, sgdisk or mkfs.fat is missing";
    }
    image_ = dir_.file("gpt.img");
    must_run("truncate -s 40M " + quote(image_) +
             " && printf 'label: gpt\\n"
             "start=2048, size=20480, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
             "start=22528, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
             "start=65536, size=8192, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\\n'"
             " | sfdisk -q " + quote(image_) +
             " && mkfs.fat --offset=2048 " + quote(image_) + " 10240 >/dev/null 2>&1"
             " && mkfs.fat --offset=22528 " + quote(image_) + " 20480 >/dev/null 2>&1");
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(GptDisk, DataPartitionIsCAndEfiSystemD) {
  const std::string story = text_bytes(3000, 1);
  write_file(dir_.file("story"), story);
  must_run("mcopy -i " + at(image_, kDataStart) + " " + quote(dir_.file("story")) +
           " ::STORY.TXT && mcopy -i " + at(image_, kEfiStart) + " " +
           quote(dir_.file("story")) + " ::BOOT.TXT && mdel -i " +
           at(image_, kDataStart) + " ::STORY.TXT && mdel -i " +
           at(image_, kEfiStart) + " ::BOOT.TXT");

  CommandResult list = run_zelk({"--image", image_, "-q", "C:\\"});
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_NE(list.out.find("?TORY.TXT"), std::string::npos) << list.out;
  list = run_zelk({"--image", image_, "-q", "D:\\"});
  EXPECT_NE(list.out.find("?OOT.TXT"), std::string::npos) << list.out;

  CommandResult r = run_zelk({"--image", image_, "--all=a", "C:\\?TORY.TXT"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(must_run("mtype -i " + at(image_, kDataStart) + " ::_TORY.TXT"), story);
  // The EFI partition is untouched.
  EXPECT_EQ(run_shell("mtype -i " + at(image_, kEfiStart) + " ::_OOT.TXT").status, 1);
  must_run("dd if=" + quote(image_) + " of=" + quote(dir_.file("cut.img")) +
           " bs=512 skip=" + std::to_string(kDataStart) + " count=" +
           std::to_string(kDataSectors) + " 2>/dev/null && fsck.fat -n " +
           quote(dir_.file("cut.img")));
  const std::string verify = must_run("sgdisk -v " + quote(image_));
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

TEST_F(GptDisk, PrimaryHeaderDamagedThenBoth) {
  must_run("mmd -i " + at(image_, kDataStart) + " ::KEPT");
  // A byte of the primary header's disk GUID, inverted (the GUID is random:
  // a fixed byte could be the one it holds): its CRC-32 fails.
  const auto invert_byte = [&](uint64_t offset) {
    std::fstream file(image_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(offset));
    const int byte = file.get();
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(~byte));
    ASSERT_TRUE(file.good());
  };
  invert_byte(512 + 60);
  CommandResult r = run_zelk({"--image", image_, "-q", "C:\\"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "GPT: primary header: header CRC-32 mismatch; the "
                       "backup header is used")) << r.err;
  const uint64_t last = 40 * 1024 * 1024 / 512 - 1;
  invert_byte(last * 512 + 60);
  r = run_zelk({"--image", image_, "-q", "C:\\"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(shows(r, "GPT: primary header: header CRC-32 mismatch; backup "
                       "header: header CRC-32 mismatch")) << r.err;
}

TEST_F(GptDisk, ExfatPartitionIsMapped) {
  if (run_shell("command -v mkfs.exfat").status != 0) GTEST_SKIP() << "no mkfs.exfat";
  must_run("truncate -s 8M " + quote(dir_.file("x.img")) + " && mkfs.exfat " +
           quote(dir_.file("x.img")) + " >/dev/null && dd if=" + quote(dir_.file("x.img")) +
           " of=" + quote(image_) + " bs=512 seek=2048 conv=notrunc 2>/dev/null");
  // The EFI system partition's place: after the basic data one, D:.
  CommandResult r = run_zelk({"--image", image_, "-q", "D:\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("partition 1"), std::string::npos) << r.err;
  EXPECT_TRUE(shows(r, "No match.")) << r.out;
}

}  // namespace
}  // namespace zelk::e2e
