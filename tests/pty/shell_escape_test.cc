// The manual mode's ^Z on a real terminal: the shell runs with the
// terminal in its normal mode and owns the break key; raw mode comes back
// after it. With piped answers no shell ever runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::PtyOptions;
using test::PtyProcess;

constexpr char kManualPrompt[] = "Quit)>";

class ShellEscape : public testing::Test {
 protected:
  void SetUp() override {
    auto builder = test::ImageBuilder::floppy_1440();
    builder.file("BIG.TXT", test::text_bytes(1800), {2, 3, 4, 5},
                 /*deleted=*/true);
    image_bytes_ = builder.build();
    image_ = dir_.write("floppy.img", image_bytes_);
    // The "shell": says it runs, leaves a mark, waits for a line.
    shell_ = dir_.file("shell.sh");
    std::string script = "#!/bin/sh\ntouch '" + dir_.file("ran") +
                         "'\necho IN-SHELL\nread answer\n";
    dir_.write("shell.sh", std::vector<uint8_t>(script.begin(), script.end()));
    chmod(shell_.c_str(), 0755);
  }
  PtyOptions with_shell() const {
    PtyOptions options;
    options.environment = {"COMSPEC=" + shell_};
    return options;
  }
  // Answers the dialog up to the manual mode's first prompt.
  void reach_manual_mode(PtyProcess& zelk) {
    ASSERT_TRUE(zelk.wait_for("(y/n/q)? >")) << zelk.output();
    zelk.send("y");
    ASSERT_TRUE(zelk.wait_for("charactor >")) << zelk.output();
    zelk.send("B");
    ASSERT_TRUE(zelk.wait_for("No/Quit)? >")) << zelk.output();
    zelk.send("m");
    ASSERT_TRUE(zelk.wait_for(kManualPrompt)) << zelk.output();
  }
  bool shell_ran() const { return access(dir_.file("ran").c_str(), F_OK) == 0; }

  test::TempDir dir_;
  std::string image_;
  std::string shell_;
  std::vector<uint8_t> image_bytes_;
};

struct ShellExit {
  const char* name;
  const char* keys;  // what the user types in the shell
};
void PrintTo(const ShellExit& c, std::ostream* os) { *os << c.name; }

class ShellExits : public ShellEscape,
                   public testing::WithParamInterface<ShellExit> {};

TEST_P(ShellExits, NormalModeInTheShellRawAfter) {
  PtyProcess zelk({ZELK_BINARY, "--image", image_, "A:\\*.*"}, with_shell());
  reach_manual_mode(zelk);
  size_t mark = zelk.output().size();
  zelk.send("\x1a");
  ASSERT_TRUE(zelk.wait_for("IN-SHELL", 10000, mark)) << zelk.output();
  EXPECT_TRUE(test::same_settings(zelk.settings(), zelk.initial_settings()));

  mark = zelk.output().size();
  zelk.send(GetParam().keys);
  // Back in the manual mode, which draws its screen again.
  ASSERT_TRUE(zelk.wait_for(kManualPrompt, 10000, mark)) << zelk.output();
  EXPECT_FALSE(zelk.settings().c_lflag & ICANON);

  zelk.send("q");
  ASSERT_TRUE(zelk.wait_for("(Yes/No)>")) << zelk.output();
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
  EXPECT_TRUE(test::same_settings(zelk.settings(), zelk.initial_settings()));
  EXPECT_EQ(test::read_file(image_), image_bytes_);
}

INSTANTIATE_TEST_SUITE_P(
    Pty, ShellExits,
    testing::Values(ShellExit{"enter", "\r"},
                    // Ctrl-C in the shell ends the shell, not zelk.
                    ShellExit{"ctrl_c", "\x03"}),
    [](const testing::TestParamInfo<ShellExit>& info) {
      return std::string(info.param.name);
    });

TEST_F(ShellEscape, PipedAnswersNeverStartAShell) {
  PtyProcess zelk({"/bin/sh", "-c",
                   "printf 'yBm\\032qn' | exec \"$0\" --image \"$1\" 'A:\\*.*'",
                   ZELK_BINARY, image_},
                  with_shell());
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
  EXPECT_FALSE(shell_ran());
}

}  // namespace
}  // namespace zelk
