// The manual mode on a real terminal: the program runs in a tmux pane of 80
// and of 132 columns, and the rows tmux shows are compared before and after
// Next. Next must redraw only the head and the prompt under the unchanged
// tail and separator, its cursor-up must land on the head's first row
// however the terminal wrapped the lines, and after Quit the terminal is
// back in the mode it had before the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;
using test::TempDir;

// Runs a program and returns its exit status; its standard output is kept
// in out when asked for, else thrown away (a tmux server started by the
// program must not hold our pipe open).
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (out != nullptr && pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(out != nullptr ? pipe_fds[1] : null_fd, 1);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    if (out != nullptr) close(pipe_fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(pipe_fds[1]);
    out->clear();
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      out->append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tmux() { return run({"tmux", "-V"}) == 0; }

std::vector<std::string> split_rows(const std::string& text) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos;
       start = at + 1) {
    rows.push_back(text.substr(start, at - start));
  }
  return rows;
}

// A detached tmux server of our own (own socket, no configuration) whose
// pane output is also logged byte for byte.
class Pane {
 public:
  Pane(const TempDir& dir, int columns, int rows, const std::string& command)
      : socket_(dir.file("tmux.sock")), go_(dir.file("go")) {
    // The command waits until the log is attached, so that no byte is lost.
    const std::string script =
        "while [ ! -e '" + go_ + "' ]; do sleep 0.02; done; " + command;
    tmux({"new-session", "-d", "-x", std::to_string(columns), "-y",
          std::to_string(rows), script});
    tmux({"pipe-pane", "-o", "cat >> '" + dir.file("pane.log") + "'"});
    tmux({"set-option", "-g", "remain-on-exit", "on"});
    run({"touch", go_});
  }
  ~Pane() { tmux({"kill-server"}); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::vector<std::string> screen() {
    std::string text;
    tmux({"capture-pane", "-p"}, &text);
    return split_rows(text);
  }
  // Polls the screen until a row contains the text.
  bool wait_for(const std::string& text, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(timeout_ms);
    do {
      for (const std::string& row : screen()) {
        if (row.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  void send(const std::string& keys) { tmux({"send-keys", "-l", keys}); }

 private:
  int tmux(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
    return run(args, out);
  }

  std::string socket_;
  std::string go_;
};

bool wait_for_file(const std::string& path, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(timeout_ms);
  struct stat info;
  while (stat(path.c_str(), &info) != 0 || info.st_size == 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return true;
}

std::string read_text(const std::string& path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Text clusters of 100-column lines, so that 80 and 132 columns wrap them
// differently: a deleted file of five clusters from cluster 2, every
// cluster after it free.
std::vector<uint8_t> floppy_with_deleted_text() {
  ImageBuilder image = ImageBuilder::floppy_1440();
  for (uint16_t n = 2; n <= 8; ++n) {
    std::string text;
    for (int line = 0; text.size() < 512; ++line) {
      std::string row = "c" + std::to_string(n) + " line " +
                        std::to_string(line) + " ";
      row.resize(100, static_cast<char>('a' + n));
      text += row + "\n";
    }
    text.resize(512);
    image.cluster_data(n, std::vector<uint8_t>(text.begin(), text.end()));
  }
  image.entry(0, "NOTES.TXT", test::kAttrArchive, 2, 5 * 512 - 10,
              test::fat_date(1991, 5, 12), test::fat_time(12, 34, 56),
              /*deleted=*/true);
  return image.build();
}

int row_starting(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].rfind(text, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

class ManualScreen : public ::testing::TestWithParam<int> {};

TEST_P(ManualScreen, NextRedrawsOnlyHeadAndPromptAndQuitRestoresTheTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const int columns = GetParam();
  TempDir dir;
  const std::string image = dir.write("floppy.img", floppy_with_deleted_text());
  const std::string command =
      "stty -g > '" + dir.file("before") + "'; LC_ALL=C.UTF-8 TZ=UTC '" +
      ZELK_BINARY + "' --image '" + image + "' 'A:\\*.*'; echo $? > '" +
      dir.file("status") + "'; stty -g > '" + dir.file("after") + "'";
  Pane pane(dir, columns, 40, command);

  ASSERT_TRUE(pane.wait_for("(y/n/q)? >"));
  pane.send("y");
  ASSERT_TRUE(pane.wait_for("input first charactor >"));
  pane.send("N");
  // At 80 columns the list of modes runs on to the next row.
  ASSERT_TRUE(pane.wait_for("1st of 5 clusters (Text/Japanese/Binary/LZH/Format/"));
  pane.send("m");
  ASSERT_TRUE(pane.wait_for("-- (cluster 0003H) 2nd of 5"));

  const std::vector<std::string> before = pane.screen();
  const int separator = row_starting(before, "-- (cluster 0002H) is followed by");
  const int prompt = row_starting(before, "-- (cluster 0003H) 2nd of 5");
  ASSERT_GT(separator, 0);  // the tail stands above it
  ASSERT_GT(prompt, separator + 1);
  // The tail's 192 bytes end part of the way into a line of cluster 2.
  EXPECT_NE(before[0], "");
  EXPECT_NE(before[separator + 1].find("c3 line 0"), std::string::npos);

  const size_t log_before = read_text(dir.file("pane.log")).size();
  pane.send("n");
  ASSERT_TRUE(pane.wait_for("-- (cluster 0004H) 2nd of 5"));
  const std::vector<std::string> after = pane.screen();

  // Tail and separator are untouched; the new head starts right under the
  // separator, at the column where the tail's text stopped, and nothing
  // of the old head is left below the new prompt.
  for (int row = 0; row <= separator; ++row) {
    EXPECT_EQ(after[static_cast<size_t>(row)], before[static_cast<size_t>(row)])
        << "row " << row;
  }
  const int new_prompt = row_starting(after, "-- (cluster 0004H) 2nd of 5");
  ASSERT_GT(new_prompt, separator + 1);
  EXPECT_NE(after[static_cast<size_t>(separator) + 1].find("c4 line 0"),
            std::string::npos);
  EXPECT_EQ(after[static_cast<size_t>(separator) + 1].find("c4 line 0"),
            before[static_cast<size_t>(separator) + 1].find("c3 line 0"));
  for (size_t row = static_cast<size_t>(new_prompt) + 1; row < after.size(); ++row) {
    EXPECT_EQ(after[row], "") << "row " << row;
  }

  // Only the head and the prompt were drawn: no clear, one cursor-up by the
  // rows from the head's first row to the prompt's row.
  const std::string moved = read_text(dir.file("pane.log")).substr(log_before);
  EXPECT_EQ(moved.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(moved.find("\x1b[79D\x1b[" + std::to_string(prompt - separator - 1) +
                       "A\x1b[0J"),
            std::string::npos);

  pane.send("q");
  ASSERT_TRUE(pane.wait_for("create half unremoved file? (Yes/No)>"));
  pane.send("n");
  ASSERT_TRUE(wait_for_file(dir.file("after")));
  EXPECT_EQ(read_text(dir.file("status")), "0\n");
  EXPECT_EQ(read_text(dir.file("after")), read_text(dir.file("before")));
}

INSTANTIATE_TEST_SUITE_P(Widths, ManualScreen, ::testing::Values(80, 132),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Columns" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zelk
