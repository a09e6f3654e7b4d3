// --mount on a terminal: Ctrl-C there unmounts and ends the program with
// status 0. Skipped where FUSE is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "pty/pty_harness.h"

namespace zelk::test {
namespace {

bool mounted(const std::string& dir) {
  return std::system(("mountpoint -q '" + dir + "'").c_str()) == 0;
}

TEST(MountOnATerminal, CtrlCUnmounts) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
      std::system("command -v fusermount3 >/dev/null && "
                  "command -v mountpoint >/dev/null") != 0) {
    GTEST_SKIP() << "/dev/fuse, fusermount3 or mountpoint is missing here";
  }
  TempDir dir;
  const std::string image = dir.path() + "/card.img";
  const std::string mnt = dir.path() + "/mnt";
  ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 1440 >/dev/null && "
                         "mkdir '" + mnt + "'")
                            .c_str()),
            0);
  PtyProcess zelk({ZELK_BINARY, "--image", image, "--mount=" + mnt});
  // Bounded: a mount that never comes up fails below, it does not hang.
  for (int n = 0; n < 300 && !mounted(mnt); ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(mounted(mnt)) << zelk.output();
  zelk.send("\x03");
  EXPECT_EQ(zelk.wait_exit(30000), 0) << zelk.output();
  EXPECT_FALSE(mounted(mnt));
}

}  // namespace
}  // namespace zelk::test
