// The console and highlight streams and the direct screen output.

#include "console/streams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_platform.h"

namespace zelk {
namespace {

// Drives the console, highlight and direct-output calls against a fake platform and compares the
// text it captured, escape codes included. Console text and screen text are captured apart, so a
// test can also show that one stayed empty. The scope takes the fake by reference and must be
// declared after it, since members are built in order and destroyed in reverse.
class Streams : public ::testing::Test {
 protected:
  FakePlatform fake;
  PlatformScope scope{fake};
};

// Both numbers exceed the signed range of their width, so signed printing would give negatives.
TEST_F(Streams, ChainedWritesKeepTheirOrderAndNumbersAreUnsigned) {
  console << "cluster " << static_cast<uint16_t>(40000) << " of "
          << static_cast<uint32_t>(3000000000u) << "\n";
  EXPECT_EQ(fake.console_text(), "cluster 40000 of 3000000000\n");
  EXPECT_EQ(fake.screen_text(), "");
}

// Two pieces give two colour-and-reset pairs.
TEST_F(Streams, HighlightWrapsEveryPieceInYellow) {
  highlight << "(y/n/q)"
            << "? >";
  EXPECT_EQ(fake.console_text(), "\x1b[33m(y/n/q)\x1b[m\x1b[33m? >\x1b[m");
}

TEST_F(Streams, DirectTextGoesToTheScreenWithCrBeforeLf) {
  put_text_direct("a\nb\n");
  EXPECT_EQ(fake.screen_text(), "a\r\nb\r\n");
  EXPECT_EQ(fake.console_text(), "");
}

TEST_F(Streams, DiskDataNeverDrivesATerminal) {
  const char data[] = {'A', '\x1b', '[', '2', 'J', '\x7f', '\x82', 'B'};
  char masked[sizeof data];
  // Redirected too: "| cat" takes the bytes to a terminal all the same.
  for (const bool terminal : {false, true}) {
    fake.set_console_terminal(terminal);
    // Masking works in place, so each round needs fresh bytes.
    std::memcpy(masked, data, sizeof data);
    console.mask_data(masked, sizeof masked);
    EXPECT_EQ(std::string(masked, sizeof masked),
              "A?[2J?\x82"
              "B");
  }
  // Not refilled here: masking masked bytes again changes nothing.
  fake.set_console_terminal(true);
  console.mask_data(masked, sizeof masked);
  EXPECT_EQ(std::string(masked, sizeof masked),
            "A?[2J?\x82"
            "B");
  // Written, longer than the stream's own buffer for the masked bytes.
  std::string long_data;
  for (int i = 0; i < 100; ++i) long_data.append(data, sizeof data);
  console.write_data(long_data.data(), long_data.size());
  std::string expected;
  // Split because B is a hex digit and would extend the \x82 escape.
  for (int i = 0; i < 100; ++i) expected += "A?[2J?\x82" "B";
  EXPECT_EQ(fake.console_text(), expected);

  fake.set_screen_terminal(true);
  put_data_direct(0x07);
  put_data_direct('x');
  EXPECT_EQ(fake.screen_text(), "?x");
}

}  // namespace
}  // namespace zelk
