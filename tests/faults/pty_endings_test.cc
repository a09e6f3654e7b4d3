// The ways out that the terminal tests elsewhere do not take: a recovery
// written and finished, a fatal error, a disk error, and the end of input
// (before the first key and in the middle of the dialog). After each, the
// terminal's settings are those it had before the start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk::test {
namespace {

// A floppy: HELLO.TXT (one cluster, 2) can be brought back; TEXT.TXT
// (three clusters from 100) cannot, as every cluster above 100 is in use.
// Cut short, the image ends inside the data region, before LOST.TXT.
std::vector<uint8_t> endings_volume(bool cut) {
  ImageBuilder b = ImageBuilder::floppy_1440();
  b.file("HELLO.TXT", text_bytes(100), {2}, /*deleted=*/true);
  b.file("TEXT.TXT", text_bytes(1500), {100, 101, 102}, /*deleted=*/true);
  b.file("LOST.TXT", text_bytes(100), {2000}, /*deleted=*/true);
  std::vector<uint8_t> bytes = b.build();
  if (cut) {
    bytes.resize(b.cluster_offset(1000));
  } else {
    for (uint16_t n = 101; n <= b.highest_cluster(); ++n) b.fat(n, 0xFFFF);
    bytes = b.build();
  }
  return bytes;
}

struct Ending {
  const char* name;
  const char* argument;
  const char* keys;    // each sent after the prompt before it has appeared
  const char* stdin;   // "": the terminal; else a shell redirection
  int status;
  const char* output;  // shown on the terminal before the end
  bool cut = false;    // the image ends inside the data region
};

class TerminalAfterTheEnd : public testing::TestWithParam<Ending> {
 protected:
  TempDir dir_;
};

TEST_P(TerminalAfterTheEnd, SettingsAsBefore) {
  const Ending& e = GetParam();
  const std::string image = dir_.write("floppy.img", endings_volume(e.cut));
  std::vector<std::string> argv = {ZELK_BINARY, "--image", image, e.argument};
  if (*e.stdin != '\0') {
    argv = {"/bin/sh", "-c", std::string("\"$0\" --image \"$1\" \"$2\" ") + e.stdin,
            ZELK_BINARY, image, e.argument};
  }
  PtyProcess zelk(argv);
  // Each key answers the prompt that ends with ">".
  for (const char* k = e.keys; *k != '\0'; ++k) {
    ASSERT_TRUE(zelk.wait_for(">", 10000, zelk.output().rfind('>') == std::string::npos
                                               ? 0
                                               : zelk.output().rfind('>') + 1))
        << zelk.output();
    zelk.send(std::string(1, *k));
  }
  EXPECT_EQ(zelk.wait_exit(), e.status) << zelk.output();
  EXPECT_NE(zelk.output().find(e.output), std::string::npos) << zelk.output();
  EXPECT_TRUE(same_settings(zelk.settings(), zelk.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Pty, TerminalAfterTheEnd,
    testing::Values(
        Ending{"recovered", "HELLO.TXT", "yy", "", 0, "done."},
        Ending{"fatal_error", "TEXT.TXT", "ya", "", 1, "Error: reached final cluster"},
        Ending{"disk_error", "LOST.TXT", "y", "", 1,
               "read cluster 2000: Sectors cannot be found", true},
        Ending{"end_of_input_at_once", "HELLO.TXT", "", "</dev/null", 1,
               "zelk: end of input"},
        Ending{"end_of_input_in_the_dialog", "HELLO.TXT", "", "<<EOF\ny\nEOF", 1,
               "zelk: end of input"}),
    [](const testing::TestParamInfo<Ending>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zelk::test
