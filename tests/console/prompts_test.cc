// One-key prompts and the fatal error exit, on scripted keys.

#include "console/prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"
#include "os/program_exit.h"

namespace zelk {
namespace {

// Runs the one-key prompts and the fatal exit against a FakePlatform, which supplies scripted keys
// and records screen and console output apart. The fake is built first, PlatformScope then takes
// it, and keys are queued before a prompt reads them. Ending the program shows up as a ProgramExit
// exception, so the test process goes on.
struct ChoiceCase {
  const char* what;
  std::string keys;
  const char* set;
  char expected;
  // Keys that must still be unread afterwards: "qy" leaves 1, since reading stops at q.
  size_t keys_left;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class WaitChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WaitChoice, ReturnsTheFirstAllowedKeyAndEchoesOnlyIt) {
  const ChoiceCase& c = GetParam();
  FakePlatform fake;
  PlatformScope scope(fake);
  fake.answer(c.keys);
  EXPECT_EQ(wait_choice(c.set), c.expected);
  EXPECT_EQ(fake.screen_text(), std::string(1, c.expected));
  EXPECT_EQ(fake.console_text(), "");
  EXPECT_EQ(fake.keys_left(), c.keys_left);
}

// The explicit length 2 keeps the leading zero byte, at which a plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Keys, WaitChoice,
    ::testing::Values(
        ChoiceCase{"upper case taken as lower", "Y", "ynq", 'y', 0},
        ChoiceCase{"others ignored", "xz1n", "ynq", 'n', 0},
        ChoiceCase{"stops at the first allowed", "qy", "ynq", 'q', 1},
        // An extended key: 0 is never taken, its scan code is judged as a key.
        ChoiceCase{"extended key, scan code outside the set",
                   std::string("\0H", 2) + "y", "ynq", 'y', 0},
        ChoiceCase{"extended key, scan code in the set", std::string("\0Q", 2),
                   "ynq", 'q', 0},
        ChoiceCase{"space in a pager set", "x ", " q", ' ', 0},
        ChoiceCase{"high byte is an ordinary key", "\x82m", "ltjbamnq", 'm',
                   0}));

TEST(AskChoice, EchoesOnTheScreenThenNewlineOnTheConsole) {
  FakePlatform fake;
  PlatformScope scope(fake);
  fake.answer("N");
  EXPECT_EQ(ask_choice("yn"), 'n');
  ASSERT_EQ(fake.output().size(), 2u);
  EXPECT_EQ(fake.output()[0].stream, FakePlatform::Stream::Screen);
  EXPECT_EQ(fake.output()[0].text, "n");
  EXPECT_EQ(fake.output()[1].stream, FakePlatform::Stream::Console);
  EXPECT_EQ(fake.output()[1].text, "\n");
}

TEST(FatalError, WritesToTheScreenAndEndsWithStatusOne) {
  FakePlatform fake;
  PlatformScope scope(fake);
  try {
    fatal_error("reached final cluster");
    FAIL() << "fatal_error returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(fake.screen_text(), "Error: reached final cluster\r\n");
  EXPECT_EQ(fake.console_text(), "");
}

TEST(WaitChoice, EndOfInputEndsTheProgram) {
  FakePlatform fake;
  PlatformScope scope(fake);
  // x is outside the set, so it is consumed and the next read meets the end of the keys.
  fake.answer("x");
  EXPECT_THROW(wait_choice("yn"), ProgramExit);
}

}  // namespace
}  // namespace zelk
