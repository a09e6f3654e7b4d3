// One whole recovery repeated once for every disk transfer it makes, with
// that transfer failing: each run ends with the message of its transfer and
// status 1, and the image holds exactly what the transfers before it wrote.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk::test {
namespace {

// 64 KB FAT12 with two FAT copies (sectors 1 and 2), the root at sector 3
// and cluster n at sector n + 2. DOCS holds clusters 10 and 11; its
// deleted HELLO.TXT (entry in cluster 10) had clusters 20, 22 and 23, with
// KEEP.TXT (entry in cluster 11) on cluster 21 between them.
constexpr uint32_t kFat1 = 1, kFat2 = 2, kDocs10 = 12, kDocs11 = 13;
constexpr uint32_t kSectorBytes = 512;

ImageBuilder recovery_volume() {
  Geometry g;
  g.root_entries = 16;
  g.total_sectors = 128;
  ImageBuilder b(g);
  const uint16_t docs = b.directory("DOCS", {10, 11});
  b.file("HELLO.TXT", text_bytes(1300), {20, 22, 23}, /*deleted=*/true, docs);
  for (int i = 0; i < 13; ++i) {
    b.entry(docs, "OLD" + std::to_string(i) + ".TXT", kAttrArchive, 0, 0, 0, 0,
            /*deleted=*/true);
  }
  b.file("KEEP.TXT", text_bytes(300, 'k'), {21}, /*deleted=*/false, docs);
  return b;
}

// The transfers of the recovery in order, flushes (disk resets) included,
// as the fake numbers them.
struct Step {
  const char* operation;  // as the failure message names it
  enum Kind { Read, Write, Flush } kind;
  uint32_t sector;  // each transfer is one sector
};

constexpr Step kSteps[] = {
    // The FAT is read with its mirror, so that a change to either copy is
    // seen before writing.
    {"read fat", Step::Read, kFat1},
    {"read fat", Step::Read, kFat2},
    {"read root", Step::Read, 3},
    {"read cluster 10", Step::Read, kDocs10},
    {"read cluster 11", Step::Read, kDocs11},
    // The first cluster, for the first look; mode a reads none of the
    // clusters it links after it.
    {"read cluster 20", Step::Read, 22},
    // Before writing, the sectors to be written are read again and compared
    // with what the entry was offered from: both FAT copies and the one
    // directory sector that holds the entry.
    {"read fat", Step::Read, kFat1},
    {"read fat", Step::Read, kFat2},
    {"read cluster 10", Step::Read, kDocs10},
    // The FAT goes first, flushed, then the entry.
    {"write fat", Step::Write, kFat1},
    {"write fat", Step::Write, kFat2},
    {"write fat", Step::Flush, 0},
    {"write cluster 10", Step::Write, kDocs10},
    {"write cluster 10", Step::Flush, 0},  // the directory's flush
};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

struct Outcome {
  int status;
  std::string console;
  std::vector<uint8_t> image;
  std::vector<FakePlatform::Transfer> transfers;
  int resets;
};

Outcome recover(const std::vector<uint8_t>& image, int fail_step = -1, int code = 0) {
  FakePlatform fake;
  EXPECT_EQ(fake.add_image(image), 1);
  if (fail_step >= 0) fake.fail_transfer_number(static_cast<size_t>(fail_step), code);
  fake.answer("ya");
  PlatformScope scope(fake);
  Outcome out;
  out.status = run_zelk(fake.drives(), {"\\DOCS\\HELLO.TXT"}, false);
  out.console = fake.console_text();
  out.image = fake.image(0);
  out.transfers = fake.transfers();
  out.resets = fake.reset_count();
  return out;
}

uint16_t fat12_entry(const std::vector<uint8_t>& image, uint32_t fat_sector,
                     uint16_t n) {
  const uint8_t* p = image.data() + fat_sector * kSectorBytes + (n / 2) * 3 + (n & 1);
  const uint16_t word = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return (n & 1) ? word >> 4 : word & 0x0FFF;
}

// First byte of HELLO.TXT's entry: slot 2 of cluster 10, after "." and "..".
uint8_t hello_first_byte(const std::vector<uint8_t>& image) {
  return image[kDocs10 * kSectorBytes + 2 * 32];
}

TEST(InjectedFaults, TheCleanRunMakesTheDocumentedTransfers) {
  const std::vector<uint8_t> image = recovery_volume().build();
  const Outcome clean = recover(image);
  EXPECT_EQ(clean.status, 0);
  EXPECT_TRUE(clean.console.ends_with("done.\n")) << clean.console;

  std::vector<Step> moves;
  for (const Step& s : kSteps) {
    if (s.kind != Step::Flush) moves.push_back(s);
  }
  ASSERT_EQ(clean.transfers.size(), moves.size());
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(clean.transfers[i].write, moves[i].kind == Step::Write) << i;
    EXPECT_EQ(clean.transfers[i].first_sector, moves[i].sector) << i;
    EXPECT_EQ(clean.transfers[i].count, 1u) << i;
  }
  // Two flushes of the recovery and the disk reset that ends the run.
  EXPECT_EQ(clean.resets, 3);

  EXPECT_EQ(hello_first_byte(clean.image), 'H');
  for (uint32_t fat : {kFat1, kFat2}) {
    EXPECT_EQ(fat12_entry(clean.image, fat, 20), 22);
    EXPECT_EQ(fat12_entry(clean.image, fat, 22), 23);
    EXPECT_EQ(fat12_entry(clean.image, fat, 23), 0xFFF);
    EXPECT_EQ(fat12_entry(clean.image, fat, 21), 0xFFF);  // KEEP.TXT untouched
  }
}

// The texts of the error codes the runs inject, read and write alike.
struct Code {
  int code;
  const char* text;
};
constexpr Code kCodes[] = {
    {kWriteProtected, "Disk is write protected\n"},
    {2, "Drive is not ready\n"},
    {4, "CRC error occured\n"},       {8, "Sectors cannot be found\n"},
    {10, "Error on writing\n"},       {11, "Error on reading\n"},
    {13, "Irregal error code 13\n"},  {255, "Irregal error code 255\n"},
};

class FailingTransfer : public ::testing::TestWithParam<size_t> {};

TEST_P(FailingTransfer, EndsWithItsMessageAndLeavesWhatWasWrittenBefore) {
  const size_t failing = GetParam();
  const Step& step = kSteps[failing];
  const std::vector<uint8_t> image = recovery_volume().build();
  const Outcome clean = recover(image);

  // What the disk holds after a failure: every sector written by an
  // earlier step as the clean run wrote it, every other as it was.
  std::vector<uint8_t> expected = image;
  for (size_t i = 0; i < failing; ++i) {
    if (kSteps[i].kind != Step::Write) continue;
    const uint32_t at = kSteps[i].sector * kSectorBytes;
    std::copy_n(clean.image.begin() + at, kSectorBytes, expected.begin() + at);
  }

  for (const Code& c : kCodes) {
    SCOPED_TRACE(std::string(step.operation) + ", code " + std::to_string(c.code));
    const Outcome run = recover(image, static_cast<int>(failing), c.code);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(std::string(step.operation) + ": " + c.text))
        << run.console;
    EXPECT_EQ(run.console.find("done."), std::string::npos);
    EXPECT_TRUE(run.image == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Recovery, FailingTransfer,
                         ::testing::Range<size_t>(0, kStepCount),
                         [](const auto& info) {
                           std::string name = std::to_string(info.param) + "_" +
                                              kSteps[info.param].operation;
                           if (kSteps[info.param].kind == Step::Flush) name += "_flush";
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

// The partial states spelled out: a failure between the FAT copies leaves
// them disagreeing with the entry still deleted; a failure at the
// directory leaves a chain that no entry owns. Never a live name over free
// clusters.
TEST(InjectedFaults, PartialStatesAfterAFailedWrite) {
  const std::vector<uint8_t> image = recovery_volume().build();
  const auto failing_at = [&](uint32_t step) { return recover(image, step, 10).image; };

  const std::vector<uint8_t> one_copy = failing_at(10);  // write fat, copy 2
  EXPECT_EQ(hello_first_byte(one_copy), 0xE5);
  EXPECT_EQ(fat12_entry(one_copy, kFat1, 20), 22);
  EXPECT_EQ(fat12_entry(one_copy, kFat2, 20), 0);

  const std::vector<uint8_t> lost_chain = failing_at(12);  // write cluster 10
  EXPECT_EQ(hello_first_byte(lost_chain), 0xE5);
  EXPECT_EQ(fat12_entry(lost_chain, kFat1, 20), 22);
  EXPECT_EQ(fat12_entry(lost_chain, kFat2, 20), 22);

  const std::vector<uint8_t> nothing = failing_at(9);  // write fat, copy 1
  EXPECT_TRUE(nothing == image);
}

// The disk reset that ends the run comes after the recovery's own flushes,
// with nothing left to write: its failure does not undo a finished run.
TEST(InjectedFaults, TheClosingResetFindsNothingToWrite) {
  const std::vector<uint8_t> image = recovery_volume().build();
  const Outcome clean = recover(image);
  const Outcome run = recover(image, static_cast<int>(kStepCount), 10);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.console.ends_with("done.\n")) << run.console;
  EXPECT_TRUE(run.image == clean.image);
}

}  // namespace
}  // namespace zelk::test
