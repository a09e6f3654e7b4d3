// LinuxPlatform's drives over image files: bounds, write protection, the
// lock against a second ZELK, images that hold no volume, and an image
// reached also through a loop device.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "volume/drive_map.h"
#include "volume/drive_context.h"
#include "app/linux_run.h"
#include "dialog/volume_messages.h"
#include "os/linux/linux_platform.h"
#include "os/program_exit.h"
#include "pty/pty_harness.h"
#include "support/image_builder.h"
#include "support/loop_device.h"

namespace zelk {
namespace {

using test::TempDir;

constexpr uint32_t kSectors = 2880;  // of the 1.44 MB floppy

std::vector<uint8_t> floppy() { return test::ImageBuilder::floppy_1440().build(); }

// A LinuxPlatform over images and the drives made from them, as the
// program makes them.
struct LinuxRun {
  LinuxPlatform system;
  DriveMap drives;
  explicit LinuxRun(const std::vector<std::string>& images)
      : system(images), drives(open_drives(system, "")) {}
};

// The status and standard error of a LinuxPlatform that refuses its images.
struct Refusal {
  int status = -1;
  std::string message;
};
Refusal refusal(const std::vector<std::string>& images) {
  Refusal r;
  testing::internal::CaptureStderr();
  try {
    LinuxRun refused(images);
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
  LinuxRun system({path});

  const DriveParameters* drive = system.drives.parameters(0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->drive, 0);
  EXPECT_EQ(system.drives.parameters(1), nullptr);
  EXPECT_EQ(system.drives.current_drive(), 0);
  EXPECT_EQ(system.drives.count_logical_drives(), 5);

  std::vector<uint8_t> buffer(2 * 512);
  ASSERT_EQ(system.drives.read(0, buffer.data(), 0, 1), kTransferOk);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, bytes.begin()));
  EXPECT_EQ(system.drives.read(0, buffer.data(), kSectors - 1, 1), kTransferOk);
  EXPECT_EQ(system.drives.read(0, buffer.data(), kSectors - 1, 2), kSectorNotFound);
  EXPECT_EQ(system.drives.read(0, buffer.data(), kSectors, 1), kSectorNotFound);
  EXPECT_EQ(system.drives.write(0, buffer.data(), kSectors, 1), kSectorNotFound);
  EXPECT_EQ(system.drives.read(1, buffer.data(), 0, 1), kNoSuchDrive);

  std::vector<uint8_t> pattern(2 * 512, 0xA5);
  ASSERT_EQ(system.drives.write(0, pattern.data(), 100, 2), kTransferOk);
  ASSERT_EQ(system.drives.flush_all(), kTransferOk);
  std::vector<uint8_t> on_disk = test::read_file(path);
  ASSERT_EQ(on_disk.size(), bytes.size());
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), on_disk.begin() + 100 * 512));
  EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.begin() + 100 * 512, bytes.begin()));
}

TEST(LinuxDisk, ImageShorterThanItsVolume) {
  TempDir dir;
  std::vector<uint8_t> bytes = floppy();
  bytes.resize(1000 * 512);
  LinuxRun system({dir.write("cut.img", bytes)});
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(system.drives.read(0, buffer.data(), 999, 1), kTransferOk);
  EXPECT_EQ(system.drives.read(0, buffer.data(), 1000, 1), kSectorNotFound);
  EXPECT_EQ(system.drives.write(0, buffer.data(), 1500, 1), kSectorNotFound);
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
          LinuxRun system({path});
          std::vector<uint8_t> buffer(512);
          bool ok =
              system.drives.read(0, buffer.data(), 0, 1) == kTransferOk &&
              system.drives.write(0, buffer.data(), 0, 1) ==
                  kWriteProtected &&
              system.drives.flush_all() == kTransferOk;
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
  LinuxRun first({path});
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

// An image and a loop device over it; skips where no loop device can be
// attached (not root, no loop driver).
class LoopDisk : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.write("floppy.img", floppy());
    loop_ = std::make_unique<test::LoopDevice>(image_);
    if (loop_->device().empty()) GTEST_SKIP() << "no loop device";
  }
  const std::string& loop() const { return loop_->device(); }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<test::LoopDevice> loop_;
};

TEST_F(LoopDisk, TwoNamesOfTheSameBytesInOneRun) {
  test::LoopDevice second_loop(image_);
  ASSERT_FALSE(second_loop.device().empty());
  const std::vector<std::vector<std::string>> runs = {
      {image_, loop()}, {loop(), image_}, {loop(), second_loop.device()}};
  for (const std::vector<std::string>& images : runs) {
    Refusal r = refusal(images);
    EXPECT_EQ(r.status, 1) << images[1];
    EXPECT_EQ(r.message,
              "zelk: " + images[1] + ": already named by an earlier --image\n");
  }
}

// Loop devices over different bytes of one file are different drives.
TEST_F(LoopDisk, OtherBytesOfTheSameFileInOneRun) {
  std::vector<uint8_t> two = floppy();
  const uint64_t half = two.size();
  two.insert(two.end(), two.begin(), two.end());
  const std::string path = dir_.write("two.img", two);
  test::LoopDevice first(path, 0, half);
  test::LoopDevice second(path, half);
  test::LoopDevice straddling(path, half / 2, half);
  ASSERT_FALSE(first.device().empty() || second.device().empty() ||
               straddling.device().empty());
  {
    LinuxRun system({first.device(), second.device()});
    EXPECT_EQ(system.drives.mapped_drives(), 0b11u);
  }
  Refusal r = refusal({first.device(), second.device(), straddling.device()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zelk: " + straddling.device() +
                           ": already named by an earlier --image\n");
}

TEST_F(LoopDisk, AnotherZelkThroughTheOtherName) {
  {
    LinuxRun first({image_});
    Refusal second = refusal({loop()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.message,
              "zelk: " + loop() +
                  ": the device is in use (mounted, or opened by another "
                  "program)\n");
  }
  LinuxRun first({loop()});
  Refusal second = refusal({image_});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.message,
            "zelk: " + image_ + ": the image is in use by another zelk\n");
}

// As a mounted loop device is held: the image is not for ZELK meanwhile.
TEST_F(LoopDisk, ImageRefusedWhileItsLoopDeviceIsClaimed) {
  int claim = ::open(loop().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(claim, 0);
  Refusal r = refusal({image_});
  ::close(claim);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zelk: " + image_ + ": in use through " + loop() +
                           " (mounted, or opened by another program)\n");
}

// What another program writes to the image file is what the next read of
// the loop device gives, not what the device's cache kept; and what ZELK
// writes through the device is in the file.
TEST_F(LoopDisk, ReadsSeeTheBytesUnderneath) {
  LinuxRun system({loop()});
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(system.drives.read(0, sector.data(), 19, 1), kTransferOk);
  std::vector<uint8_t> changed(512, 0x5A);
  {
    int fd = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, changed.data(), 512, 19 * 512), 512);
    ::close(fd);
  }
  ASSERT_EQ(system.drives.read(0, sector.data(), 19, 1), kTransferOk);
  EXPECT_EQ(sector, changed);

  std::vector<uint8_t> pattern(3 * 512, 0xA5);
  ASSERT_EQ(system.drives.write(0, pattern.data(), 100, 3), kTransferOk);
  ASSERT_EQ(system.drives.flush_all(), kTransferOk);
  std::vector<uint8_t> on_disk = test::read_file(image_);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(),
                         on_disk.begin() + 100 * 512));
}

// The other way round: the image file, while another program writes the
// loop device over it and keeps it open (nothing flushed by a last close).
TEST_F(LoopDisk, ImageReadsSeeWritesThroughTheLoopDevice) {
  LinuxRun system({image_});
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(system.drives.read(0, sector.data(), 19, 1), kTransferOk);
  int writer = ::open(loop().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::vector<uint8_t> changed(512, 0x5A);
  ASSERT_EQ(::pwrite(writer, changed.data(), 512, 19 * 512), 512);
  ASSERT_EQ(system.drives.read(0, sector.data(), 19, 1), kTransferOk);
  ::close(writer);
  EXPECT_EQ(sector, changed);
}

// Whoever reads the loop device after ZELK wrote the image gets what was
// written, not what the device had cached before.
TEST_F(LoopDisk, LoopDeviceReadsSeeWhatWasWrittenToTheImage) {
  int reader = ::open(loop().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(::pread(reader, sector.data(), 512, 19 * 512), 512);
  std::vector<uint8_t> written(512, 0xC3);
  {
    LinuxRun system({image_});
    ASSERT_EQ(system.drives.write(0, written.data(), 19, 1), kTransferOk);
    ASSERT_EQ(system.drives.flush_all(), kTransferOk);
  }
  ASSERT_EQ(::pread(reader, sector.data(), 512, 19 * 512), 512);
  ::close(reader);
  EXPECT_EQ(sector, written);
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
  LinuxRun run({});
  PlatformScope scope(run.system);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    std::string message;
    DriveContext context;
    try {
      open_drive(context, run.drives, 0);
    } catch (const VolumeFailure& failure) {
      tell_volume_failure(failure.volume);  // as the program tells it
    } catch (const ProgramExit&) {
    }
  }
  std::string hint = testing::internal::GetCapturedStderr();
  EXPECT_NE(hint.find("--image"), std::string::npos);
  EXPECT_EQ(hint,
            "Usage: zelk --image PATH [--image PATH]... [-options] <file name>...\n"
            "zelk: no drives: name a disk image or device with --image PATH\n")
      << "the usage line, then the hint, once";
}

}  // namespace
}  // namespace zelk
