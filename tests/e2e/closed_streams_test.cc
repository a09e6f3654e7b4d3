// zelk started with its standard streams closed, as a daemon or a careless
// script may start it: nothing it prints may land in an image that took the
// number of a closed stream, and a closed standard input is end of input.

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

// The binary under a time limit, so that a wait for keys that never come
// fails the case (status 124) instead of holding the suite.
std::string zelk_command(const std::string& image, const std::string& argument,
                         const std::string& redirections) {
  return "exec timeout 60 " + quote(ZELK_BINARY) + " --image " + quote(image) +
         " " + quote(argument) + " " + redirections;
}

TEST(ClosedStreams, MessagesNeverReachTheImage) {
  TempDir dir;
  FatImage image = FatImage::partitioned(dir, "disk.img", 24);
  image.copy_in("::/GONE.TXT", text_bytes(700, 1));
  image.remove("::/GONE.TXT");
  // A second partition typed FAT32 is passed over with a message on
  // standard error.
  patch_file(image.path(), 0x1CE + 4, "\x0C");
  const std::string before = image.snapshot();

  CommandResult r =
      run_shell(zelk_command(image.path(), "-q", "<&- >&- 2>&-"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(image.snapshot() == before) << "zelk wrote into the image";
}

TEST(ClosedStreams, ClosedInputIsTheEndOfInput) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  image.remove("::/HELLO.TXT");
  const std::string before = image.snapshot();

  CommandResult r = run_shell(zelk_command(image.path(), "A:\\*.*", "<&-"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(strip_escapes(r.out).find("(y/n/q)? >"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "zelk: end of input\n");
  EXPECT_TRUE(image.snapshot() == before);
}

}  // namespace
}  // namespace zelk::e2e
