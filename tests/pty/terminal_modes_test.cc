// The zelk binary on a real pseudo-terminal: raw mode while it waits for a
// key, the terminal's settings back exactly however it ends, keys that a
// terminal sends for one key press, and the screen (long names too) in
// UTF-8.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "pty/pty_harness.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::PtyOptions;
using test::PtyProcess;

constexpr char kPrompt[] = "(y/n/q)? >";

// A floppy image with one deleted one-cluster file: zelk offers it and
// waits at the entry's first prompt.
class ZelkOnPty : public testing::Test {
 protected:
  void SetUp() override {
    auto builder = test::ImageBuilder::floppy_1440();
    builder.file("HELLO.TXT", test::text_bytes(100), {2}, /*deleted=*/true);
    image_bytes_ = builder.build();
    image_ = dir_.write("floppy.img", image_bytes_);
  }
  std::vector<std::string> offer() const {
    return {ZELK_BINARY, "--image", image_, "A:\\*.*"};
  }
  bool image_unchanged() const { return test::read_file(image_) == image_bytes_; }

  test::TempDir dir_;
  std::string image_;
  std::vector<uint8_t> image_bytes_;
};

TEST_F(ZelkOnPty, RawWhileAKeyIsAwaited) {
  PtyProcess zelk(offer());
  ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
  // The prompt goes out just before the terminal is set.
  ASSERT_TRUE(zelk.wait_for_raw_mode());
  termios raw = zelk.settings();
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  EXPECT_FALSE(raw.c_lflag & IEXTEN);
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR));
  EXPECT_TRUE(raw.c_lflag & ISIG);
  EXPECT_TRUE(raw.c_oflag & OPOST);
  EXPECT_TRUE(raw.c_oflag & ONLCR);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0);
}

struct Ending {
  const char* name;
  const char* first_keys;  // sent at the first prompt, then wait_after
  const char* wait_after;
  const char* keys;        // what ends the run
  int signal_number;       // or this signal
  int status;
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class Endings : public ZelkOnPty, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, TerminalComesBackAsItWas) {
  const Ending& e = GetParam();
  // The signals that dump core must not leave a core file behind.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // A sanitizer's own fault handlers would report the signal and exit.
  PtyOptions options;
  options.environment = {
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  PtyProcess zelk(offer(), options);
  ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
  if (*e.first_keys != '\0') {
    size_t mark = zelk.output().size();
    zelk.send(e.first_keys);
    ASSERT_TRUE(zelk.wait_for(e.wait_after, 10000, mark)) << zelk.output();
  }
  if (e.signal_number != 0) {
    zelk.signal(e.signal_number);
  } else {
    zelk.send(e.keys);
  }
  EXPECT_EQ(zelk.wait_exit(), e.status) << zelk.output();
  EXPECT_TRUE(test::same_settings(zelk.settings(), zelk.initial_settings()));
  EXPECT_TRUE(image_unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Pty, Endings,
    testing::Values(
        Ending{"answer_n", "", "", "n", 0, 0},
        Ending{"answer_q", "", "", "q", 0, 3},
        Ending{"ctrl_c", "", "", "\x03", 0, 130},
        Ending{"ctrl_c_inside_the_dialog", "y", "charactor >", "\x03", 0, 130},
        Ending{"ctrl_backslash", "", "", "\x1c", 0, 128 + SIGQUIT},
        Ending{"sigterm", "", "", "", SIGTERM, 128 + SIGTERM},
        Ending{"sighup", "", "", "", SIGHUP, 128 + SIGHUP},
        // Signals that kill at once, after the terminal is given back.
        Ending{"sigsegv", "", "", "", SIGSEGV, 128 + SIGSEGV},
        Ending{"sigabrt", "", "", "", SIGABRT, 128 + SIGABRT},
        Ending{"sigbus", "", "", "", SIGBUS, 128 + SIGBUS},
        Ending{"sigfpe", "", "", "", SIGFPE, 128 + SIGFPE},
        Ending{"sigusr1", "", "", "", SIGUSR1, 128 + SIGUSR1},
        Ending{"sigusr2_inside_the_dialog", "y", "charactor >", "", SIGUSR2,
               128 + SIGUSR2},
        Ending{"sigalrm", "", "", "", SIGALRM, 128 + SIGALRM},
        Ending{"sigxcpu", "", "", "", SIGXCPU, 128 + SIGXCPU},
        Ending{"realtime_signal", "", "", "", SIGRTMIN + 1,
               128 + SIGRTMIN + 1}),
    [](const testing::TestParamInfo<Ending>& info) {
      return std::string(info.param.name);
    });

// Whether the process is stopped (state T in /proc/PID/stat).
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] == 'T';
}

bool wait_until_stopped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (stopped(pid)) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(ZelkOnPty, StoppedWithTheTerminalGivenBackAndRawAgainAfter) {
  PtyOptions options;
  options.as_job = true;
  PtyProcess zelk(offer(), options);
  ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
  ASSERT_TRUE(zelk.wait_for_raw_mode());
  const pid_t job = zelk.foreground_group();
  ASSERT_GT(job, 0);
  // Twice: the handler is still there after the first stop.
  for (int round = 0; round < 2; ++round) {
    kill(-job, SIGTSTP);
    ASSERT_TRUE(wait_until_stopped(job)) << round;
    EXPECT_TRUE(test::same_settings(zelk.settings(), zelk.initial_settings()))
        << round;
    kill(-job, SIGCONT);
    ASSERT_TRUE(zelk.wait_for_raw_mode()) << round;
    EXPECT_FALSE(zelk.settings().c_lflag & ECHO) << round;
  }
  // Without raw mode the key would wait for an Enter.
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
  EXPECT_TRUE(test::same_settings(zelk.settings(), zelk.initial_settings()));
}

// In an orphaned process group (the session leader's) SIGTSTP stops
// nothing; raw mode must stay, or the key would wait for an Enter.
TEST_F(ZelkOnPty, StopThatCannotStopKeepsRawMode) {
  PtyProcess zelk(offer());
  ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
  ASSERT_TRUE(zelk.wait_for_raw_mode());
  zelk.signal(SIGTSTP);
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
}

TEST_F(ZelkOnPty, KeysOfOneKeyPressNeverAnswer) {
  PtyProcess zelk(offer());
  ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
  // F2 ends in "Q", an arrow in "A" or "B": dropped whole, never q.
  zelk.send("\x1bOQ\x1b[A\x1b[1;2Q");
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0) << zelk.output();
}

TEST_F(ZelkOnPty, EchoReachesTheTerminalWhenOutputIsRedirected) {
  std::string out = dir_.file("out.txt");
  PtyProcess zelk({"/bin/sh", "-c", "exec \"$0\" --image \"$1\" 'A:\\*.*' > \"$2\"",
                   ZELK_BINARY, image_, out});
  // The prompt went to the file; raw mode says the key is awaited.
  ASSERT_TRUE(zelk.wait_for_raw_mode());
  zelk.send("n");
  EXPECT_EQ(zelk.wait_exit(), 0);
  EXPECT_EQ(zelk.output(), "n");
  std::vector<uint8_t> file = test::read_file(out);
  std::string text(file.begin(), file.end());
  // A log holds no colour unless --color=always asks for it.
  EXPECT_NE(text.find(std::string(kPrompt) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// On a terminal the prompts are coloured unless NO_COLOR (not empty),
// TERM=dumb or --color=never says no.
TEST_F(ZelkOnPty, ColourOnATerminal) {
  const struct {
    std::vector<std::string> environment;
    const char* option;
    bool colour;
  } cases[] = {{{}, nullptr, true},
               {{"NO_COLOR="}, nullptr, true},
               {{"NO_COLOR=1"}, nullptr, false},
               {{"TERM=dumb"}, nullptr, false},
               {{}, "--color=never", false}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = offer();
    if (c.option != nullptr) argv.insert(argv.begin() + 1, c.option);
    PtyOptions options;
    options.environment = c.environment;
    PtyProcess zelk(argv, options);
    ASSERT_TRUE(zelk.wait_for(kPrompt)) << zelk.output();
    zelk.send("n");
    EXPECT_EQ(zelk.wait_exit(), 0);
    EXPECT_EQ(zelk.output().find("\x1b[33m") != std::string::npos, c.colour)
        << zelk.output();
  }
}

struct HelpCase {
  const char* name;
  const char* locale;
  std::string first_line;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class JapaneseHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(JapaneseHelp, ShownInTheTerminalsEncoding) {
  const HelpCase& c = GetParam();
  PtyOptions options;
  options.environment = {std::string("LC_ALL=") + c.locale};
  PtyProcess zelk({ZELK_BINARY, "-j"}, options);
  EXPECT_EQ(zelk.wait_exit(), 0);
  EXPECT_EQ(zelk.output().rfind(c.first_line, 0), 0u) << zelk.output();
}

INSTANTIATE_TEST_SUITE_P(
    Pty, JapaneseHelp,
    testing::Values(
        HelpCase{"utf8", "C.UTF-8",
                 "\xe4\xbd\xbf\xe7\x94\xa8\xe6\xb3\x95 : zelk [-options] "
                 "<file name>\r\n"},
        HelpCase{"shift_jis", "ja_JP.SJIS",
                 "\x8e\x67\x97\x70\x96\x40 : zelk [-options] <file name>\r\n"},
        // A terminal of another charset cannot show the pairs; their bytes
        // 80h-9Fh would act as its 8-bit controls.
        HelpCase{"other_charset", "C",
                 "?g?p?@ : zelk [-options] <file name>\r\n"}),
    [](const testing::TestParamInfo<HelpCase>& info) {
      return std::string(info.param.name);
    });

// One deleted slot before HELLO.TXT, full with "héllo wörld.t".
std::vector<uint8_t> long_named_image() {
  auto builder = test::ImageBuilder::floppy_1440();
  builder.entry(0, "SLOT       ", 0x0F, 0, 0);
  builder.file("HELLO.TXT", test::text_bytes(100), {2}, /*deleted=*/true);
  std::vector<uint8_t> bytes = builder.build();
  uint8_t* slot = bytes.data() + builder.entry_offset(0, 0);
  uint8_t sum = 0;
  const uint8_t name[11] = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 'T', 'X', 'T'};
  for (uint8_t b : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  const char16_t text[13] = {u'h', u'é', u'l', u'l', u'o', u' ', u'w',
                             u'ö', u'r', u'l', u'd', u'.', u't'};
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::fill(slot, slot + 32, 0);
  slot[0] = 0xE5;
  slot[11] = 0x0F;
  slot[13] = sum;
  for (int k = 0; k < 13; ++k) {
    slot[kOffsets[k]] = static_cast<uint8_t>(text[k] & 0xFF);
    slot[kOffsets[k] + 1] = static_cast<uint8_t>(text[k] >> 8);
  }
  return bytes;
}

TEST(LongNameOnPty, ShownInTheTerminalsEncoding) {
  test::TempDir dir;
  const std::string image = dir.write("floppy.img", long_named_image());
  for (const auto& [locale, shown] :
       {std::pair<const char*, const char*>{"C.UTF-8", "h\xc3\xa9llo w\xc3\xb6rld.t  "},
        std::pair<const char*, const char*>{"C", "h?llo w?rld.t  "}}) {
    PtyOptions options;
    options.environment = {std::string("LC_ALL=") + locale};
    PtyProcess zelk({ZELK_BINARY, "--image", image, "-q"}, options);
    EXPECT_EQ(zelk.wait_exit(), 0);
    EXPECT_NE(zelk.output().find(std::string("cluster:0002H  ") + shown + "\r\n"),
              std::string::npos)
        << locale << ": " << zelk.output();
  }
}

}  // namespace
}  // namespace zelk
