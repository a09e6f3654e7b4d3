// The fake platform's promises that the other tests build on: key queue
// semantics, the ordered output log, the transfer record and its faults.

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include "volume/drive_map.h"
#include "os/program_exit.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using Stream = FakePlatform::Stream;

// Reads past the last queued key and expects the program to end through a ProgramExit with status
// 1. The error text is compared whole, so a caller must not have sent other text to that stream
// before. With line set, keys may still be queued as long as they hold no line end.
void expect_end_of_input(FakePlatform& fake, bool line) {
  try {
    if (line) {
      fake.read_line();
    } else {
      fake.read_key();
    }
    ADD_FAILURE() << "no program end";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(fake.error_text(), "zelk: end of input\n");
}

// Both kinds of key share one queue in call order, here a b c d. key_waiting looks at the front
// key: true for typed-ahead a, b and d, false while the answer c is in front, although read_key
// would return c at once.
TEST(FakeKeys, TypedAheadKeysWaitAnswersDoNot) {
  FakePlatform fake;
  EXPECT_FALSE(fake.key_waiting());
  fake.type_ahead("ab");
  fake.answer("c");
  fake.type_ahead("d");
  EXPECT_EQ(fake.keys_left(), 4u);
  EXPECT_TRUE(fake.key_waiting());
  EXPECT_TRUE(fake.key_waiting());  // asking takes nothing
  EXPECT_EQ(fake.read_key(), 'a');
  EXPECT_EQ(fake.read_key(), 'b');
  EXPECT_FALSE(fake.key_waiting());  // an answer is next
  EXPECT_EQ(fake.read_key(), 'c');
  EXPECT_TRUE(fake.key_waiting());
  EXPECT_EQ(fake.read_key(), 'd');
  EXPECT_FALSE(fake.key_waiting());
  EXPECT_EQ(fake.transcript(), "");  // read_key echoes nothing
  expect_end_of_input(fake, false);
}

// The lines are read one after another from one queue, then the echo and the number of keys not
// taken are compared. CR, LF and CR LF each end a line and echo a single CR. In the 127 case 131
// keys go in: 127 are kept and echoed, three are dropped without echo and the CR ends the line, so
// no key is left.
TEST(FakeKeys, ReadLine) {
  const struct {
    const char* name;
    std::string keys;
    std::vector<std::string> lines;
    std::string screen;
    size_t left;
  } cases[] = {
      {"cr lf is one end", "abc\r\nx", {"abc"}, "abc\r", 1},
      {"lf alone", "abc\nx\r", {"abc", "x"}, "abc\rx\r", 0},
      {"cr cr", "\r\r", {"", ""}, "\r\r", 0},
      {"lf cr is two ends", "a\n\rb\r", {"a", "", "b"}, "a\r\rb\r", 0},
      {"127 kept", std::string(130, 'k') + "\r", {std::string(127, 'k')},
       std::string(127, 'k') + "\r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.answer(c.keys);
    for (const std::string& line : c.lines) EXPECT_EQ(fake.read_line(), line);
    EXPECT_EQ(fake.screen_text(), c.screen);
    // The echo belongs to the screen stream, so a line read leaves the console stream empty.
    EXPECT_EQ(fake.console_text(), "");
    EXPECT_EQ(fake.keys_left(), c.left);
  }
}

// The three keys are echoed before the queue runs dry, and the error message lands behind them in
// the same transcript.
TEST(FakeKeys, LineCutByEndOfInput) {
  FakePlatform fake;
  fake.type_ahead("abc");
  expect_end_of_input(fake, true);
  EXPECT_EQ(fake.transcript(), "abczelk: end of input\n");
}

// Five writes make three entries, "abc", "xy" and "d": a write joins the entry before it when the
// stream is the same. The "d" stays apart because screen output lies between, which keeps the
// order across streams.
TEST(FakeOutput, OneOrderedLogMergingNeighbours) {
  FakePlatform fake;
  fake.write_console("ab", 2);
  fake.write_console("c", 1);
  fake.put_char_direct('x');
  fake.put_char_direct('y');
  fake.write_console("d", 1);
  ASSERT_EQ(fake.output().size(), 3u);
  EXPECT_EQ(fake.output()[0].stream, Stream::Console);
  EXPECT_EQ(fake.output()[0].text, "abc");
  EXPECT_EQ(fake.output()[1].stream, Stream::Screen);
  EXPECT_EQ(fake.output()[1].text, "xy");
  EXPECT_EQ(fake.console_text(), "abcd");
  EXPECT_EQ(fake.screen_text(), "xy");
  EXPECT_EQ(fake.transcript(), "abcxyd");
  // The length counts, not a terminator: the NUL is kept, giving 4 + 2 = 6 bytes.
  fake.write_console("\0z", 2);
  EXPECT_EQ(fake.console_text(), std::string("abcd\0z", 6));
  fake.clear_output();
  EXPECT_TRUE(fake.output().empty());
}

TEST(FakeDisk, TransfersAreRecordedAndFaultsInjected) {
  FakePlatform fake;
  test::ImageBuilder image = test::ImageBuilder::floppy_1440();
  image.cluster_data(2, {'h', 'i'});
  ASSERT_EQ(fake.add_image(image.build()), 1);
  // Makes reads of drive 0 that touch sector 35 return 4. Cluster 2 starts at sector 33, so the
  // data read below lies clear of it.
  fake.fail_sector(false, 0, 35, 4);
  std::vector<uint8_t> buffer(4 * 512);

  EXPECT_EQ(fake.drives().read(0, buffer.data(), 33, 1), kTransferOk);
  EXPECT_EQ(buffer[1], 'i');
  EXPECT_EQ(fake.drives().read(0, buffer.data(), 32, 3), kTransferOk);  // 32..34
  EXPECT_EQ(fake.drives().read(0, buffer.data(), 34, 2), 4);            // 34..35
  EXPECT_EQ(fake.drives().write(0, buffer.data(), 35, 1), kTransferOk);  // reads only
  // Numbers count from 0 at the next transfer, not from the start of the log: the next read is 0
  // and succeeds, the second is 1 and returns 11, the flush is 2 and returns 10.
  fake.fail_transfer_number(1, 11);
  fake.fail_transfer_number(2, 10);
  EXPECT_EQ(fake.drives().read(0, buffer.data(), 0, 1), kTransferOk);
  EXPECT_EQ(fake.drives().read(0, buffer.data(), 0, 1), 11);
  EXPECT_EQ(fake.drives().flush_all(), 10);  // a flush counts as a transfer
  EXPECT_EQ(fake.drives().flush_all(), kTransferOk);
  EXPECT_EQ(fake.reset_count(), 2);
  EXPECT_EQ(fake.drives().read(1, buffer.data(), 0, 1), kNoSuchDrive);
  // A 1440 KB floppy has sectors 0 to 2879, so 2880 is the first one past its end.
  EXPECT_EQ(fake.drives().read(0, buffer.data(), 2880, 1), kSectorNotFound);

  std::vector<uint8_t> data(512, 0xAB);
  fake.fail_sector(true, 0, 40, 10);
  EXPECT_EQ(fake.drives().write(0, data.data(), 40, 1), 10);
  EXPECT_EQ(fake.image()[40 * 512], 0);  // a failed write writes nothing
  fake.set_read_only(0, true);
  // Sector 41 is used because the write fault set for sector 40 would confuse the result.
  EXPECT_EQ(fake.drives().write(0, data.data(), 41, 1), kWriteProtected);
  fake.set_read_only(0, false);
  EXPECT_EQ(fake.drives().write(0, data.data(), 41, 1), kTransferOk);
  EXPECT_EQ(fake.image()[41 * 512], 0xAB);

  const std::vector<FakePlatform::Transfer>& log = fake.transfers();
  // Nine reads and writes were refused or done before the last two, and the two flushes are absent
  // although they count for fault numbers. That is why log[6] is the read of drive 1, right after
  // the read that returned 11.
  ASSERT_EQ(log.size(), 11u);
  EXPECT_FALSE(log[2].write);
  EXPECT_EQ(log[2].first_sector, 34u);
  EXPECT_EQ(log[2].count, 2u);
  EXPECT_EQ(log[2].result, 4);
  EXPECT_TRUE(log[3].write);
  EXPECT_EQ(log[5].result, 11);
  EXPECT_EQ(log[6].drive, 1);
  EXPECT_EQ(log[10].result, kTransferOk);
}

TEST(FakeDrives, MappedThroughTheSharedDriveMap) {
  FakePlatform fake;
  DriveMap& drives = fake.drives();
  EXPECT_EQ(drives.parameters(0), nullptr);
  EXPECT_EQ(drives.count_logical_drives(), 5);
  std::string name;
  EXPECT_FALSE(drives.canonical_path("A:X", name));

  // An image without a usable volume maps no drive and leaves a probe error, yet it is kept as
  // image 0. The next image that succeeds clears the error.
  EXPECT_EQ(fake.add_image(std::vector<uint8_t>(1024, 0)), 0);
  EXPECT_FALSE(fake.probe_error().empty());
  std::vector<uint8_t> volume = test::ImageBuilder::fat16(20480, 4).build();
  EXPECT_EQ(fake.add_image(test::partitioned_image(
                {test::Partition{0x06, 2048, 0, volume}}, 2048 + 20480)),
            1);
  EXPECT_EQ(fake.probe_error(), "");
  EXPECT_EQ(fake.image(0).size(), 1024u);
  ASSERT_NE(drives.parameters(2), nullptr);
  EXPECT_EQ(drives.current_drive(), 2);
  // Directory calls number drives from 1, so 3 is C:, while current_drive counts from 0 and gives
  // 2 for the same drive.
  EXPECT_EQ(drives.current_directory(3), "");
  ASSERT_TRUE(drives.canonical_path("*.*", name));
  EXPECT_EQ(name, "C:\\????????.???");

  fake.set_current_directory(3, "DOCS");
  // With A: current, "c:x" below must take its directory from C: itself and not from the current
  // drive.
  fake.set_current_drive(0);
  EXPECT_EQ(drives.current_directory(3), "DOCS");
  EXPECT_EQ(drives.current_drive(), 0);
  ASSERT_TRUE(drives.canonical_path("c:x", name));
  EXPECT_EQ(name, "C:\\DOCS\\X");
}

TEST(FakeEnvironment, DefaultsAndSetters) {
  FakePlatform fake;
  EXPECT_FALSE(fake.japanese_locale());
  EXPECT_FALSE(fake.console_is_terminal());
  EXPECT_FALSE(fake.screen_is_terminal());
  EXPECT_EQ(fake.screen_columns(), 80);
  EXPECT_EQ(fake.allocation_probe(), 0x12345678u);
  EXPECT_FALSE(fake.refuse_allocation(SIZE_MAX));
  EXPECT_EQ(fake.shell_escape_count(), 0);

  fake.set_country_code(81);
  fake.set_console_terminal(true);
  fake.set_screen_terminal(true);
  fake.set_screen_columns(132);
  fake.set_probe_address(0);
  // The limit is inclusive: 999 bytes pass and 1000 are refused. Before it is set, even SIZE_MAX
  // passes.
  fake.refuse_allocations_from(1000);
  fake.shell_escape();
  EXPECT_TRUE(fake.japanese_locale());
  EXPECT_TRUE(fake.console_is_terminal());
  EXPECT_TRUE(fake.screen_is_terminal());
  EXPECT_EQ(fake.screen_columns(), 132);
  EXPECT_EQ(fake.allocation_probe(), 0u);
  EXPECT_FALSE(fake.refuse_allocation(999));
  EXPECT_TRUE(fake.refuse_allocation(1000));
  EXPECT_EQ(fake.shell_escape_count(), 1);
}

TEST(FakePlatformScope, IsThePlatformInForce) {
  FakePlatform outer;
  PlatformScope outer_scope(outer);
  {
    FakePlatform inner;
    // Declared after inner, so it is destroyed first and the outer platform is back in force
    // before inner goes away.
    PlatformScope inner_scope(inner);
    EXPECT_EQ(&platform(), &inner);
  }
  EXPECT_EQ(&platform(), &outer);
}

}  // namespace
}  // namespace zelk
