// A short name whose entry asks for lower case (mtools writes "pic.bin"
// as PIC.BIN with the flags 18h) gets one name on the host, copied out or
// seen in the mounted view: the one mdir shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

TEST(ShortNameCase, CopyOutAndTheMountedViewNameItAsMdirDoes) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "case.img");
  image.copy_in("::/pic.bin", random_bytes(600, 1));
  image.copy_in("::/NOTE.TXT", text_bytes(50, 2));
  image.copy_in("::/keep.txt", text_bytes(40, 3));
  EXPECT_NE(must_run("mdir -i " + quote(image.path()) + " ::/").find("pic      bin"),
            std::string::npos);
  image.remove("::/pic.bin");
  image.remove("::/NOTE.TXT");

  const std::string out = dir.path() + "/out";
  const CommandResult copy = run_zelk(
      {"--image", image.path(), "--copy-to=" + out, "--all=a", "A:\\*.*"});
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_EQ(must_run("cd " + quote(out) + " && ls"), "_OTE.TXT\n_ic.bin\n");

  if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
      run_shell("command -v fusermount3 && command -v mountpoint").status != 0) {
    GTEST_SKIP() << "no FUSE here for the mounted view";
  }
  const std::string mnt = dir.path() + "/mnt";
  const CommandResult view = run_shell(
      "mkdir -p " + quote(mnt) + "\n" + quote(ZELK_BINARY) + " --image " +
      quote(image.path()) + " --mount=" + quote(mnt) +
      " </dev/null 2>/dev/null &\n"
      "pid=$!\n"
      "n=0; until mountpoint -q " + quote(mnt) + "; do\n"
      "  n=$((n+1)); if [ $n -gt 300 ] || ! kill -0 $pid; then exit 3; fi\n"
      "  sleep 0.1; done\n"
      "ls " + quote(mnt) + "\n"
      "fusermount3 -u " + quote(mnt) + "; wait $pid\n");
  ASSERT_EQ(view.status, 0) << view.out << view.err;
  EXPECT_EQ(view.out, "_OTE.TXT\n_ic.bin\nkeep.txt\n");
}

}  // namespace
}  // namespace zelk::e2e
