// LinuxPlatform's drives over image files: bounds, write protection, the
// lock against a second ZELK, and images that hold no volume.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk/drive_map.h"
#include "os/linux/linux_platform.h"
#include "os/program_exit.h"
#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::TempDir;

constexpr uint32_t kSectors = 2880;  // of the 1.44 MB floppy

std::vector<uint8_t> floppy() { return test::ImageBuilder::floppy_1440().build(); }

// The status and standard error of a LinuxPlatform that refuses its images.
struct Refusal {
  int status = -1;
  std::string message;
};
Refusal refusal(const std::vector<std::string>& images) {
  Refusal r;
  testing::internal::CaptureStderr();
  try {
    LinuxPlatform refused(images);
  } catch (const ProgramExit& end) {
    r.status = end.status;
  }
  r.message = testing::internal::GetCapturedStderr();
  return r;
}

TEST(LinuxDisk, TransfersStayInsideTheVolume) {
  TempDir dir;
  std::vector<uint8_t> bytes = floppy();
  std::string path = dir.write("floppy.img", bytes);
  LinuxPlatform system({path});

  const DriveParameters* drive = system.get_list_of_lists();
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->drive, 0);
  EXPECT_EQ(drive->next, nullptr);
  EXPECT_EQ(system.get_current_drive(), 0);
  EXPECT_EQ(system.count_logical_drives(), 5);

  std::vector<uint8_t> buffer(2 * 512);
  ASSERT_EQ(system.absolute_read(0, buffer.data(), 0, 1), kTransferOk);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, bytes.begin()));
  EXPECT_EQ(system.absolute_read(0, buffer.data(), kSectors - 1, 1), kTransferOk);
  EXPECT_EQ(system.absolute_read(0, buffer.data(), kSectors - 1, 2), kSectorNotFound);
  EXPECT_EQ(system.absolute_read(0, buffer.data(), kSectors, 1), kSectorNotFound);
  EXPECT_EQ(system.absolute_write(0, buffer.data(), kSectors, 1), kSectorNotFound);
  EXPECT_EQ(system.absolute_read(1, buffer.data(), 0, 1), kNoSuchDrive);

  std::vector<uint8_t> pattern(2 * 512, 0xA5);
  ASSERT_EQ(system.absolute_write(0, pattern.data(), 100, 2), kTransferOk);
  ASSERT_EQ(system.reset_disk(), kTransferOk);
  std::vector<uint8_t> on_disk = test::read_file(path);
  ASSERT_EQ(on_disk.size(), bytes.size());
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), on_disk.begin() + 100 * 512));
  EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.begin() + 100 * 512, bytes.begin()));
}

TEST(LinuxDisk, ImageShorterThanItsVolume) {
  TempDir dir;
  std::vector<uint8_t> bytes = floppy();
  bytes.resize(1000 * 512);
  LinuxPlatform system({dir.write("cut.img", bytes)});
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(system.absolute_read(0, buffer.data(), 999, 1), kTransferOk);
  EXPECT_EQ(system.absolute_read(0, buffer.data(), 1000, 1), kSectorNotFound);
  EXPECT_EQ(system.absolute_write(0, buffer.data(), 1500, 1), kSectorNotFound);
}

TEST(LinuxDisk, ReadOnlyImageListsAndRefusesWrites) {
  TempDir dir;
  std::string path = dir.write("locked.img", floppy());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Root opens a 0444 file for writing all the same: test as nobody.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
          _exit(2);
        }
        try {
          LinuxPlatform system({path});
          std::vector<uint8_t> buffer(512);
          bool ok =
              system.absolute_read(0, buffer.data(), 0, 1) == kTransferOk &&
              system.absolute_write(0, buffer.data(), 0, 1) ==
                  kWriteProtected &&
              system.reset_disk() == kTransferOk;
          _exit(ok ? 0 : 1);
        } catch (const ProgramExit&) {
          _exit(3);  // not even readable (a temporary directory nobody reaches)
        }
      },
      testing::ExitedWithCode(0), "");
}

TEST(LinuxDisk, SecondZelkOnTheSameImageIsRefused) {
  TempDir dir;
  std::string path = dir.write("shared.img", floppy());
  LinuxPlatform first({path});
  Refusal second = refusal({path});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.message,
            "zelk: " + path + ": the image is in use by another zelk\n");
}

TEST(LinuxDisk, SameImageNamedTwiceIsNotBlamedOnAnotherZelk) {
  TempDir dir;
  std::string path = dir.write("twice.img", floppy());
  std::string link = dir.file("link.img");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  for (const std::string& again : {path, link}) {
    Refusal r = refusal({path, again});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message,
              "zelk: " + again + ": already named by an earlier --image\n");
  }
}

TEST(LinuxDisk, ImagesWithoutAVolumeEndAtOnce) {
  TempDir dir;
  std::string zeros = dir.write("zeros.img", std::vector<uint8_t>(64 * 512));
  std::string good = dir.write("good.img", floppy());
  struct Case {
    std::vector<std::string> images;
    std::string message_start;
  };
  const Case cases[] = {
      {{zeros}, "zelk: " + zeros + ": "},
      {{good, zeros}, "zelk: " + zeros + ": "},
      {{dir.file("missing.img")},
       "zelk: " + dir.file("missing.img") + ": No such file or directory\n"},
      {{dir.path()}, "zelk: " + dir.path() + ": not an image file or a block device\n"},
  };
  for (const Case& c : cases) {
    Refusal r = refusal(c.images);
    EXPECT_EQ(r.status, 1) << c.message_start;
    EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << r.message;
    EXPECT_EQ(r.message.find('\n'), r.message.size() - 1) << r.message;
  }
}

TEST(LinuxDisk, WithoutImagesNoDriveAndOneHint) {
  LinuxPlatform system({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(system.get_list_of_lists(), nullptr);
  std::string name;
  EXPECT_FALSE(system.true_name("A:\\*.*", name));
  EXPECT_EQ(system.get_list_of_lists(), nullptr);
  std::string hint = testing::internal::GetCapturedStderr();
  EXPECT_NE(hint.find("--image"), std::string::npos);
  EXPECT_EQ(hint.find('\n'), hint.size() - 1) << "one line, once";
}

}  // namespace
}  // namespace zelk
