// zelk on a loop device over an image made with mkfs.fat and mtools: a
// recovery through the device (read and written around its cache) lands in
// the image; and while mtools writes the image file behind the device, the
// check before the write must see the new bytes, not what the device's
// cache kept, and leave the other program's file whole.

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

TEST(LoopDeviceRecovery, RecoveredThroughTheDevice) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string story = text_bytes(1500, 1);
  image.copy_in("::/STORY.TXT", story);
  image.remove("::/STORY.TXT");
  test::LoopDevice loop(image.path());
  if (loop.device().empty()) GTEST_SKIP() << "no loop device";

  CommandResult r =
      run_zelk({"--image", loop.device(), "A:\\STORY.TXT"}, "ya");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done."), std::string::npos) << r.out;
  EXPECT_EQ(image.read_back("::/STORY.TXT"), story);
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(LoopDeviceRecovery, WriteThroughTheFileMeanwhileWritesNothing) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  image.remove("::/HELLO.TXT");
  test::LoopDevice loop(image.path());
  if (loop.device().empty()) GTEST_SKIP() << "no loop device";

  ZelkProcess zelk({"--image", loop.device(), "A:\\HELLO.TXT"});
  zelk.send("y");
  ASSERT_TRUE(zelk.wait_for("1st of 1 cluster (Yes/No/Quit)? >"))
      << zelk.out() << zelk.err();
  // mcopy takes the free first cluster and a directory slot.
  const std::string news = text_bytes(700, 2);
  image.copy_in("::/NEW.TXT", news);
  zelk.send("y");
  CommandResult r = zelk.finish();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("done."), std::string::npos) << r.out;
  EXPECT_EQ(image.read_back("::/NEW.TXT"), news);
  EXPECT_FALSE(image.exists("::/HELLO.TXT"));
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace
}  // namespace zelk::e2e
