#include "os/linux/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "os/program_exit.h"

namespace zelk {
namespace {

// Standard input as a pipe: the test writes the piped answers.
class PipeInput : public testing::Test {
 protected:
  void SetUp() override {
    alarm(30);  // a read that never returns ends the test
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    alarm(0);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void put(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

const auto no_echo = [](const std::string&) {};

TEST_F(PipeInput, KeysComeAsTheyAreAndWaitingNeverTakes) {
  Terminal input(fds_[0], true);
  EXPECT_FALSE(input.key_waiting());  // nothing yet, and no wait
  put("\x1b[A\xe3");
  EXPECT_TRUE(input.key_waiting());
  EXPECT_TRUE(input.key_waiting());
  for (int expected : {0x1B, int{'['}, int{'A'}, 0xE3}) {
    EXPECT_EQ(input.read_key(), expected);
  }
  end();
  EXPECT_FALSE(input.key_waiting());
  EXPECT_EQ(input.read_key(), -1);
}

TEST_F(PipeInput, LinesEndAtCrOrLf) {
  put("abc\r\ndef\n\r\nx\rghi");
  end();
  Terminal input(fds_[0], true);
  std::string line;
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "abc");
  // The LF after a CR belongs to that line end, even for the next key.
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "def");
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "");
  EXPECT_EQ(input.read_key(), 'x');
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "ghi");
  EXPECT_FALSE(input.read_line(line, no_echo));
}

TEST_F(PipeInput, DroppedLfIsNotAWaitingKey) {
  Terminal input(fds_[0], true);
  put("a\r");
  std::string line;
  ASSERT_TRUE(input.read_line(line, no_echo));
  put("\n");
  EXPECT_FALSE(input.key_waiting());
  put("k");
  EXPECT_TRUE(input.key_waiting());
  EXPECT_EQ(input.read_key(), 'k');
}

TEST_F(PipeInput, LongLineIsCut) {
  put(std::string(200, 'x') + "\nnext\n");
  end();
  Terminal input(fds_[0], true);
  std::string line;
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, std::string(Terminal::kLineMax, 'x'));
  ASSERT_TRUE(input.read_line(line, no_echo));
  EXPECT_EQ(line, "next");
}

TEST_F(PipeInput, SignalWakesABlockedRead) {
  BreakHandlers handlers;
  Terminal input(fds_[0], true);
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  int status = 0;
  try {
    input.read_key();
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  sender.join();
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(Breaks, WaitWhileHeldAndEndAtRelease) {
  BreakHandlers handlers;
  hold_break_signals();
  hold_break_signals();
  raise(SIGINT);
  EXPECT_NO_THROW(check_breaks());
  EXPECT_NO_THROW(release_break_signals());  // still held once
  try {
    release_break_signals();
    FAIL() << "the break was not delivered";
  } catch (const ProgramExit& end) {
    EXPECT_EQ(end.status, 130);
  }
  EXPECT_NO_THROW(check_breaks());  // delivered once only
}

TEST(Breaks, AnEndAlreadyUnderWayWins) {
  struct Hold {
    Hold() { hold_break_signals(); }
    ~Hold() noexcept(false) { release_break_signals(); }
  };
  BreakHandlers handlers;
  int status = 0;
  try {
    Hold hold;
    raise(SIGHUP);
    throw ProgramExit{1};
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 1);
}

// Standard input as a terminal: the test types at the master side.
class PtyInput : public testing::Test {
 protected:
  void SetUp() override {
    // A read that never gets its key ends the test instead of hanging it.
    alarm(30);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    alarm(0);
    close(master_);
    close(slave_);
  }
  // Keys typed before raw mode would be edited by the terminal's own line
  // discipline; the tests type at a program that waits already.
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  termios now() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PtyInput, RawModeAtFirstKeyReadAndRestoredExactly) {
  {
    Terminal keyboard(slave_, true);
    EXPECT_TRUE(now().c_lflag & ICANON);  // nothing changes before a key
    EXPECT_FALSE(keyboard.key_waiting());
    termios raw = now();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR));
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_EQ(raw.c_oflag & (OPOST | ONLCR), before_.c_oflag & (OPOST | ONLCR));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);

    type("\r\x13\x1a");  // Enter, ^S, ^Z arrive as themselves
    EXPECT_EQ(keyboard.read_key(), '\r');
    EXPECT_EQ(keyboard.read_key(), 0x13);
    EXPECT_EQ(keyboard.read_key(), 0x1A);
  }
  termios after = now();
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_cc[VSUSP], before_.c_cc[VSUSP]);
}

TEST_F(PtyInput, EscapeSequencesDroppedAndLoneEscapeAfterItsTime) {
  Terminal keyboard(slave_, true);
  keyboard.enter_raw_mode();
  type("\x1b[Ay\xe3\x81\x82");
  EXPECT_EQ(keyboard.read_key(), 'y');
  EXPECT_EQ(keyboard.read_key(), 0x82);
  EXPECT_TRUE(keyboard.key_waiting());  // the trail byte waits
  EXPECT_EQ(keyboard.read_key(), 0xA0);

  type("\x1b");
  EXPECT_EQ(keyboard.read_key(), 0x1B);  // after the escape time

  // A poll takes the ESC in; once its time ran out, a poll sees the key.
  type("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  keyboard.key_waiting();
  std::this_thread::sleep_for(
      std::chrono::milliseconds(KeyDecoder::kEscapeMillis + 10));
  EXPECT_TRUE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_key(), 0x1B);
}

TEST_F(PtyInput, LineInputEchoesAndEdits) {
  Terminal keyboard(slave_, true);
  keyboard.enter_raw_mode();
  std::string echoed;
  auto echo = [&](const std::string& shown) { echoed += shown; };
  // a b BS c, a double-byte character and BS, d, an arrow, Enter.
  type("ab\x7f" "c\xe3\x81\x82\x7f" "d\x1b[D\r");
  std::string line;
  ASSERT_TRUE(keyboard.read_line(line, echo));
  EXPECT_EQ(line, "acd");
  EXPECT_EQ(echoed, "ab\b \bc\x82\xa0\b \b\b \bd\r");
}

TEST_F(PtyInput, LineInputStopsAt127) {
  Terminal keyboard(slave_, true);
  keyboard.enter_raw_mode();
  std::string echoed;
  auto echo = [&](const std::string& shown) { echoed += shown; };
  type(std::string(126, 'x') + "\xe3\x81\x82" + "yz\r");
  std::string line;
  ASSERT_TRUE(keyboard.read_line(line, echo));
  // The pair does not fit after 126 bytes; one more single byte does.
  EXPECT_EQ(line, std::string(126, 'x') + "y");
  EXPECT_EQ(echoed, std::string(126, 'x') + "\ay\a\r");
}

}  // namespace
}  // namespace zelk
