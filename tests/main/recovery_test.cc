// The recovery dialog and the scan that writes its result back, as whole
// program runs: prompts byte for byte, statuses, the first character, each
// chaining mode, the volume check before writing, and write failures. An
// expected image is the same volume built again with the file live.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/key_hook_platform.h"
#include "dialog/zelk_main.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

// First cluster of the deleted file in most volumes here. doc_line and the cluster prompts spell
// it out as 0010, so they must change along with it.
constexpr uint16_t kFirst = 0x10;

// Each call wraps its text in its own colour and reset sequence. Prompts are compared byte for
// byte, so they must be cut into the same pieces as the program prints.
std::string hl(const std::string& text) { return "\x1b[33m" + text + "\x1b[m"; }

// compare clamps the length to what s holds, so an s shorter than the prefix gives false and does
// not throw.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string& s, const std::string& suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // compare would throw.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
size_t count_of(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos;
       at = s.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::vector<uint8_t> binary_cluster() {
  std::vector<uint8_t> bytes(512);
  // The cast wraps at 256, so the cluster holds each byte value twice, control bytes included, and
  // does not pass for text.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// "日本語の文章です。" and CR LF, in Shift-JIS, over a whole cluster.
std::vector<uint8_t> japanese_cluster() {
  const std::string line =
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42"
      "\r\n";
  std::vector<uint8_t> bytes;
  while (bytes.size() < 512)
    bytes.insert(bytes.end(), line.begin(), line.end());
  // A line is 20 bytes: nine two-byte characters and CR LF. The 26 lines make 520 bytes; the cut
  // at 512 leaves 12 bytes of the last one, six whole characters, so no pair is split at the end
  // of the cluster.
  bytes.resize(512);
  return bytes;
}

// What a recovery changes on the volume: the first name byte, the FAT chain and the size field.
// The size differs from the original one only when a shorter file is kept.
struct Recovered {
  uint8_t first_byte;
  std::vector<uint16_t> chain;
  uint32_t size;
};

// A floppy with a deleted DOC.TXT of `size` bytes whose first cluster holds
// text, followed by free clusters of binary, Japanese and plain text. With
// `recovered`: the same volume as a recovery should leave it.
ImageBuilder doc_volume(uint32_t size,
                        const std::optional<Recovered>& recovered = {}) {
  auto image = ImageBuilder::floppy_1440();
  // Takes entry 0 of the root directory, so DOC.TXT becomes entry 1; WriteBack relies on that
  // index.
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  // The clusters from 10h to 13h hold plain text, binary, Japanese and plain text again. Each
  // chaining mode thus has a different right answer for the second cluster, so their order matters
  // to ChainingKey.
  image.cluster_data(kFirst, test::text_bytes(512, 'd'));
  image.cluster_data(kFirst + 1, binary_cluster());
  image.cluster_data(kFirst + 2, japanese_cluster());
  image.cluster_data(kFirst + 3, test::text_bytes(512, 'k'));
  uint32_t index = image.entry(0, "DOC.TXT", test::kAttrArchive, kFirst, size,
                               test::fat_date(1991, 5, 12),
                               test::fat_time(12, 34, 56), true);
  if (recovered) {
    image.chain(recovered->chain);
    uint8_t* entry = image.bytes().data() + image.entry_offset(0, index);
    // Replaces the deletion mark, which makes the entry live; the 32-bit size is at offset 28 of a
    // directory entry.
    entry[0] = recovered->first_byte;
    store_le32(entry + 28, recovered->size);
  }
  return image;
}

// FAT12 entry n of the first FAT copy of a floppy image.
uint32_t get_fat_entry_of(const std::vector<uint8_t>& image, uint16_t n) {
  // Two 12-bit entries share three bytes. For n = 0Fh the offset is 7 * 3 + 1 = 22 and the entry
  // is the upper 12 bits of the word there; for n = 10h it is 24 and the lower 12 bits. The 512
  // skips the boot sector.
  const uint8_t* p = image.data() + 512 + (n / 2) * 3 + (n & 1);
  const uint16_t word = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return (n & 1) != 0 ? word >> 4 : word & 0x0FFFu;
}

std::string doc_line(uint32_t size) {
  char line[80];
  // Ten columns are just enough for the largest 32-bit size, 4294967295, so the fields behind it
  // do not move.
  std::snprintf(line, sizeof line,
                "?OC.TXT       a-----%10u  91/05/12  12:34:56  cluster:0010H  ",
                size);
  return line;
}

std::string chaining_prompt(const char* n) {
  return hl("--") + hl("0010") + hl("H, 1st of ") + hl(n) +
         hl(" clusters (Text/Japanese/Binary/LZH/Format/Auto/Manual/No/Quit)? >");
}
const std::string kOneClusterPrompt =
    hl("--") + hl("0010") + hl("H, 1st of 1 cluster (Yes/No/Quit)? >");
const std::string kFirstPrompt = hl("(y/n/q)? >");

// One program run on a fake platform seen through the key hook.
struct ProgramRun {
  FakePlatform fake;
  // Keeps a reference to fake, so it must be declared after it: members are built in this order
  // and destroyed in reverse.
  test::KeyHookPlatform hooked{fake};
  std::vector<uint8_t> before;
  int status = -1;

  explicit ProgramRun(const ImageBuilder& image) {
    fake.add_image(image.build());
    // A copy taken before the run, the reference for tests that expect an untouched disk.
    before = fake.image();
  }
  ProgramRun& run(std::vector<std::string> args) {
    // The scope ends with this function, so the checks that follow read fake directly. The program
    // itself runs on the hook, which can act on keys and resets on the way to fake.
    PlatformScope scope(hooked);
    status = run_zelk(fake.drives(), args, false);
    return *this;
  }
  std::string console() const { return fake.console_text(); }
  bool wrote() const {
    for (const auto& t : fake.transfers()) {
      if (t.write) return true;
    }
    return false;
  }
};

TEST(RecoveryDialog, OneClusterFileTakesTheArgumentsFirstCharacter) {
  ProgramRun s(doc_volume(300));
  // The first y accepts the entry, the second answers the cluster prompt. No key is needed for the
  // first character, because doc.txt supplies it and it is stored in upper case.
  s.fake.answer("yy");
  s.run({"doc.txt"});

  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(starts_with(s.console(), doc_line(300) + kFirstPrompt + "\n"));
  EXPECT_TRUE(ends_with(s.console(), kOneClusterPrompt + "\ndone.\n"));
  EXPECT_EQ(s.console().find("input first"), std::string::npos);
  EXPECT_EQ(s.fake.image(),
            doc_volume(300, Recovered{'D', {kFirst}, 300}).build());
  // The echoes are on the screen, never in the console stream.
  EXPECT_TRUE(ends_with(s.fake.screen_text(), "y"));
  // Directory and FAT went out with breaks held.
  ASSERT_FALSE(s.hooked.writes_held().empty());
  // The assertion before this loop is needed: with an empty list the loop would pass without
  // having checked anything.
  for (bool held : s.hooked.writes_held()) EXPECT_TRUE(held);
}

struct PromptCase {
  uint32_t size;
  bool ignore_file_size;
  std::string prompt;
};
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.size << (c.ignore_file_size ? " bytes, -f" : " bytes");
}

class ClusterPrompt : public testing::TestWithParam<PromptCase> {};

TEST_P(ClusterPrompt, CountsClustersIn32Bits) {
  const PromptCase& c = GetParam();
  ProgramRun s(doc_volume(c.size));
  // Yes to the entry brings up the cluster prompt, and no to that ends the run before anything is
  // written.
  s.fake.answer("yn");
  std::vector<std::string> args = {"DOC.TXT"};
  if (c.ignore_file_size) args.insert(args.begin(), "-f");
  s.run(args);

  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(starts_with(s.console(), doc_line(c.size) + kFirstPrompt + "\n"));
  EXPECT_TRUE(ends_with(s.console(), c.prompt + "\n")) << s.console();
  EXPECT_FALSE(s.wrote());
}

// The count rounds up: 513 bytes need 2 clusters. For 0xFFFFFFFF it is 8388608, but adding 511 to
// the size in 32 bits would wrap to 510 and give 0. With -f even a count of 1 gets the prompt with
// the modes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ClusterPrompt,
    testing::Values(PromptCase{512, false, kOneClusterPrompt},
                    PromptCase{513, false, chaining_prompt("2")},
                    PromptCase{300, true, chaining_prompt("1")},
                    PromptCase{0x80000000u, false, chaining_prompt("4194304")},
                    PromptCase{0xFFFFFFFFu, false,
                               chaining_prompt("8388608")}));

struct EndCase {
  uint32_t size;
  const char* keys;
  int status;
  int resets;              // only a run that reaches its end resets the disk
  const char* screen_has;  // the fatal error, when there is one
  const char* error_has;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.size << " bytes, keys \"" << c.keys << "\"";
}

class EntryLeftAlone : public testing::TestWithParam<EndCase> {};

// Checks both that no write was issued and that the image is equal, since a write of the same
// bytes would leave the image equal too. "No match." must be absent, because an entry was found
// even though it was not recovered.
TEST_P(EntryLeftAlone, TheImageIsUnchanged) {
  const EndCase& c = GetParam();
  ProgramRun s(doc_volume(c.size));
  s.fake.answer(c.keys);
  s.run({"DOC.TXT"});

  EXPECT_EQ(s.status, c.status);
  EXPECT_FALSE(s.wrote());
  EXPECT_EQ(s.fake.image(), s.before);
  EXPECT_NE(s.fake.screen_text().find(c.screen_has), std::string::npos);
  EXPECT_NE(s.fake.error_text().find(c.error_has), std::string::npos);
  EXPECT_EQ(s.fake.reset_count(), c.resets);
  EXPECT_EQ(s.console().find("No match."), std::string::npos);
}

// Quit gives status 3 at the first prompt but 0 at the cluster prompt, and skips the final reset
// in both. No goes on with the scan, so the run reaches its end and resets once. In "ymqn" the
// manual mode is left by q and n turns down the shorter file. Keys that run out end the program
// with status 1, whichever question was open.
INSTANTIATE_TEST_SUITE_P(
    Answers, EntryLeftAlone,
    testing::Values(
        EndCase{300, "n", 0, 1, "", ""}, EndCase{300, "Q", 3, 0, "", ""},
        EndCase{300, "yq", 0, 0, "", ""}, EndCase{300, "yn", 0, 1, "", ""},
        EndCase{600, "yq", 0, 0, "", ""}, EndCase{600, "yn", 0, 1, "", ""},
        EndCase{600, "ymqn", 0, 1, "", ""},
        EndCase{600, "yl", 1, 0, "Error: maybe not LZH file", ""},
        EndCase{300, "", 1, 0, "", "zelk: end of input"},
        EndCase{600, "y", 1, 0, "", "zelk: end of input"},
        EndCase{600, "ymq", 1, 0, "", "zelk: end of input"}));

// The chain and size the file should have after the keys; the image is then built from them and
// compared as a whole.
struct ModeCase {
  const char* keys;  // after the y of the first prompt
  std::vector<uint16_t> chain;
  uint32_t size;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "keys \"" << c.keys << "\"";
}

class ChainingKey : public testing::TestWithParam<ModeCase> {};

TEST_P(ChainingKey, ReachesItsModeAndWritesTheChain) {
  const ModeCase& c = GetParam();
  ProgramRun s(doc_volume(600));
  s.fake.answer(std::string("y") + c.keys);
  s.run({"DOC.TXT"});

  EXPECT_EQ(s.status, 0);
  // No key left over proves that each one was asked for, so a mode that skips a question fails
  // here.
  EXPECT_EQ(s.fake.keys_left(), 0u);
  EXPECT_NE(s.console().find(chaining_prompt("2") + "\n"), std::string::npos);
  EXPECT_TRUE(ends_with(s.console(), "done.\n"));
  EXPECT_EQ(s.fake.image(),
            doc_volume(600, Recovered{'D', c.chain, c.size}).build());
}

// At 600 bytes one more cluster is needed after 10h. Mode b takes 11h, the binary one, j passes
// over it to 12h, and t passes over both to 13h. Mode a takes the next free cluster, and so does m
// when its offer is accepted. After "mqy" only 10h is linked, so the size drops from 600 to 512.
INSTANTIATE_TEST_SUITE_P(
    Modes, ChainingKey,
    testing::Values(ModeCase{"a", {kFirst, kFirst + 1}, 600},
                    ModeCase{"A", {kFirst, kFirst + 1}, 600},
                    ModeCase{"b", {kFirst, kFirst + 1}, 600},
                    ModeCase{"j", {kFirst, kFirst + 2}, 600},
                    ModeCase{"t", {kFirst, kFirst + 3}, 600},
                    ModeCase{"my", {kFirst, kFirst + 1}, 600},
                    // Quit in the manual mode, then keep the shorter file.
                    ModeCase{"mqy", {kFirst}, 512}));

// Mode a links free clusters whatever they hold: of the file's clusters only
// the first, shown by the first look, is read, and an unreadable cluster
// further on is linked like any other.
TEST(RecoveryDialog, ModeAReadsOnlyTheFirstClusterOfTheFile) {
  // 2000 bytes need four clusters, 10h to 13h, so the three after the first are the ones made
  // unreadable below.
  const ImageBuilder image = doc_volume(2000);
  const uint32_t data = image.first_data_sector();
  auto sector_of = [&](uint16_t n) {
    return static_cast<uint32_t>(image.cluster_offset(n) / 512);
  };
  ProgramRun s(image);
  for (uint16_t n = kFirst + 1; n <= kFirst + 3; ++n) {
    s.fake.fail_sector(false, 0, sector_of(n), kReadFault);
  }
  s.fake.answer("ya");
  s.run({"DOC.TXT"});

  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(ends_with(s.console(), "done.\n"));
  EXPECT_EQ(s.fake.image(),
            doc_volume(2000, Recovered{'D',
                                       {kFirst, kFirst + 1, kFirst + 2,
                                        kFirst + 3},
                                       2000})
                .build());
  std::vector<uint32_t> data_reads;
  for (const auto& t : s.fake.transfers()) {
    // The FATs and the root directory lie below the first data sector, so this filter leaves just
    // the reads of file contents.
    if (!t.write && t.first_sector >= data) data_reads.push_back(t.first_sector);
  }
  // Comparing the whole list also fails if the first cluster is read a second time.
  EXPECT_EQ(data_reads, std::vector<uint32_t>{sector_of(kFirst)});
}

TEST(RecoveryDialog, HalfFileQuestionIsAskedAfterAManualQuit) {
  ProgramRun s(doc_volume(600));
  // Yes to the entry, m for the manual mode, q to leave it with one cluster linked, and y to keep
  // the shorter file.
  s.fake.answer("ymqy");
  s.run({"DOC.TXT"});
  EXPECT_TRUE(
      ends_with(s.console(),
                hl("\ncreate half unremoved file? (Yes/No)>") + "\ndone.\n"));
}

// A deleted ARC.LZH of one stored member over two clusters whose data CRC
// is wrong: the LZH mode builds the chain and names the member.
ImageBuilder damaged_archive_volume(bool recovered) {
  auto image = ImageBuilder::floppy_1440();
  const std::string name = "DATA.BIN";
  // A level 0 LZH header: 22 fixed bytes, the name and a 16-bit CRC, 32 bytes for this name. The
  // first byte holds the header size without the first two bytes, here 30.
  std::vector<uint8_t> archive(24 + name.size());
  archive[0] = static_cast<uint8_t>(22 + name.size());
  std::copy_n("-lh0-", 5, archive.begin() + 2);
  const uint32_t data = 700;
  // The packed and the original size are equal, because -lh0- stores the data without compression.
  store_le32(&archive[7], data);
  store_le32(&archive[11], data);
  archive[19] = 0x20;
  archive[21] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), archive.begin() + 22);
  store_le16(&archive[22 + name.size()], 0x1234);  // not the data's CRC
  // The header checksum is the low byte of the sum of all header bytes after the first two. It has
  // to be computed once the other fields are set, or the header itself would be wrong and not just
  // the data CRC.
  uint32_t sum = 0;
  for (size_t i = 2; i < archive.size(); ++i) sum += archive[i];
  archive[1] = static_cast<uint8_t>(sum);
  archive.resize(archive.size() + data, 'x');
  // A zero header size marks the end of the archive. The total is 32 + 700 + 1 = 733 bytes, so 512
  // go to the first cluster and 221 to the second.
  archive.push_back(0);
  const auto size = static_cast<uint32_t>(archive.size());
  image.cluster_data(kFirst, std::vector<uint8_t>(archive.begin(),
                                                  archive.begin() + 512));
  image.cluster_data(kFirst + 1,
                     std::vector<uint8_t>(archive.begin() + 512, archive.end()));
  const uint32_t index = image.entry(
      0, "ARC.LZH", test::kAttrArchive, kFirst, size, test::fat_date(1991, 5, 12),
      test::fat_time(12, 34, 56), true);
  // Only the chain and the first name byte differ: the archive is recovered at full length, so the
  // size field stays as it was.
  if (recovered) {
    image.chain({kFirst, kFirst + 1});
    image.bytes()[image.entry_offset(0, index)] = 'A';
  }
  return image;
}

TEST(RecoveryDialog, UnprovenArchiveIsKeptOnlyWhenAsked) {
  const std::string question =
      "member DATA.BIN: CRC does not match\n"
      "not proven: an LZH member's CRC does not hold\n" +
      hl("keep the file? (Yes/No)>") +
      "\n";
  ProgramRun refused(damaged_archive_volume(false));
  refused.fake.answer("yln");
  refused.run({"ARC.LZH"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(ends_with(refused.console(), question)) << refused.console();
  EXPECT_FALSE(refused.wrote());
  EXPECT_EQ(refused.fake.image(), refused.before);

  ProgramRun kept(damaged_archive_volume(false));
  kept.fake.answer("yly");
  kept.run({"ARC.LZH"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_TRUE(ends_with(kept.console(), question + "done.\n"))
      << kept.console();
  EXPECT_EQ(kept.fake.image(), damaged_archive_volume(true).build());
}

// The batch asks no question: an archive that does not prove is skipped
// with the reason, never written as done.
TEST(RecoveryDialog, BatchSkipsAnUnprovenArchive) {
  ProgramRun batch(damaged_archive_volume(false));
  RunOptions options;
  options.all_mode = 'l';
  {
    PlatformScope scope(batch.hooked);
    batch.status = run_zelk(batch.fake.drives(), {"*.LZH"}, false, options);
  }
  EXPECT_EQ(batch.status, 4);
  EXPECT_NE(batch.console().find("?RC.LZH: skipped, not proven: an LZH "
                                 "member's CRC does not hold\n"),
            std::string::npos)
      << batch.console();
  EXPECT_EQ(batch.console().find("done."), std::string::npos);
  EXPECT_FALSE(batch.wrote());
}

// stored is the byte expected in the directory entry, echo what the screen shows for it; they
// differ for a two-byte character and for E5h.
struct FirstCharacterCase {
  const char* pattern;
  const char* keys;
  bool typed_ahead;
  uint8_t stored;
  const char* echo;
};

void PrintTo(const FirstCharacterCase& c, std::ostream* os) {
  *os << c.pattern << ", stores " << int{c.stored};
}

class FirstCharacter : public testing::TestWithParam<FirstCharacterCase> {};

TEST_P(FirstCharacter, IsAskedAndStored) {
  const FirstCharacterCase& c = GetParam();
  ProgramRun s(doc_volume(300));
  s.fake.answer("y");
  // A Shift-JIS pair is recognised by its second byte already waiting when the first is read.
  // type_ahead sets up that state, while answer supplies keys that are not yet waiting.
  if (c.typed_ahead) {
    s.fake.type_ahead(c.keys);
  } else {
    s.fake.answer(c.keys);
  }
  s.fake.answer("y");
  s.run({c.pattern});

  EXPECT_EQ(s.status, 0);
  // The cluster prompt must follow directly: rejected keys leave no message or repeated question
  // in the console stream.
  EXPECT_NE(s.console().find(hl("input first charactor >") + "\n" +
                             kOneClusterPrompt),
            std::string::npos);
  EXPECT_TRUE(ends_with(s.fake.screen_text(), std::string(c.echo) + "y"));
  EXPECT_EQ(s.fake.image(),
            doc_volume(300, Recovered{c.stored, {kFirst}, 300}).build());
}

// Letters are stored in upper case, so x gives X, while digits stay as they are. In the long key
// string everything before the underscore is rejected, so the underscore is the byte that gets
// stored.
INSTANTIATE_TEST_SUITE_P(
    Keys, FirstCharacter,
    testing::Values(
        FirstCharacterCase{"*.TXT", "x", false, 'X', "X"},
        FirstCharacterCase{"?OC.TXT", "7", false, '7', "7"},
        // A proposal that cannot begin a name is asked for as well.
        FirstCharacterCase{"+OC.TXT", "d", false, 'D', "D"},
        // Nothing that cannot begin a short name is taken, nor half-width
        // kana.
        FirstCharacterCase{"*.TXT",
                           "?*\"'/\\|<>.:+,;=[] \r\x1b\b\t\x7f\xb1\x80\xff_",
                           false, '_', "_"},
        // A Shift-JIS pair: both bytes echoed, the lead byte kept.
        FirstCharacterCase{"*.TXT", "\x88\x9f", true, 0x88, "\x88\x9f"},
        // A lead byte with nothing waiting after it is ignored.
        FirstCharacterCase{"*.TXT", "\x88z", false, 'Z', "Z"},
        // E5h is stored as 05h, or the entry would stay deleted.
        FirstCharacterCase{"*.TXT", "\xe5\x40", true, 0x05, "\xe5\x40"}));

enum class Change {
  FirstFat,
  SecondFat,
  RootDirectory,
  Subdirectory,
  DataCluster
};

// detected tells whether the check before writing should notice the change: true for both FAT
// copies and the loaded directory, false for file contents.
struct ChangeCase {
  Change change;
  bool detected;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << "change " << static_cast<int>(c.change);
}

class VolumeChange : public testing::TestWithParam<ChangeCase> {};

// Flips one byte of the disk behind the program's back while a question is open. A detected change
// must stop the run with the foreign change left in place; an undetected one must survive the
// recovery.
TEST_P(VolumeChange, WhileTheDialogWaitsStopsTheWrite) {
  const ChangeCase& c = GetParam();
  auto image = doc_volume(300);
  // The same deleted file name exists in a subdirectory, so that the check can also be tried on a
  // directory other than the root.
  uint16_t docs = image.directory("DOCS", {0x40});
  image.entry(docs, "DOC.TXT", test::kAttrArchive, kFirst + 3, 20, 0, 0, true);
  uint64_t offset = 0;
  switch (c.change) {
    case Change::FirstFat:
      // Offset 30 in a FAT12 table belongs to cluster 14h (14h / 2 * 3 = 30), which is not part of
      // DOC.TXT. A difference anywhere in the FAT has to count, not just one in the file's own
      // entries.
      offset = image.geometry().reserved_sectors * 512u + 30;
      break;
    case Change::SecondFat:
      offset = (image.geometry().reserved_sectors +
                image.geometry().sectors_per_fat) * 512u + 30;
      break;
    case Change::RootDirectory:
      // Entry 10 is an unused slot: the root directory holds LIVE.TXT, DOC.TXT and DOCS in entries
      // 0 to 2.
      offset = image.entry_offset(0, 10);
      break;
    case Change::Subdirectory:
      offset = image.entry_offset(docs, 5);
      break;
    case Change::DataCluster:
      offset = image.cluster_offset(0x30);
      break;
  }
  // The changed directory has to be the one the program has open, so this case names the file in
  // DOCS.
  const char* argument =
      c.change == Change::Subdirectory ? "A:\\DOCS\\DOC.TXT" : "DOC.TXT";

  ProgramRun s(image);
  s.fake.answer("yy");
  std::vector<uint8_t> changed = s.before;
  // XOR with a nonzero value is certain to change the byte, whatever it held.
  changed[offset] ^= 0x5A;
  // Before the answer to the cluster prompt.
  s.hooked.before_key(1, [&] { s.fake.image() = changed; });
  s.run({argument});

  if (c.detected) {
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(ends_with(s.console(),
                          "zelk: the volume changed while the entry was open; "
                          "nothing written\n"));
    EXPECT_FALSE(s.wrote());
    EXPECT_EQ(s.fake.image(), changed);
  } else {
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(ends_with(s.console(), "done.\n"));
    // The directory and its entry are added in the same order as above, so they land in the same
    // slots and the images can be compared byte for byte.
    auto expected = doc_volume(300, Recovered{'D', {kFirst}, 300});
    expected.directory("DOCS", {0x40});
    expected.entry(docs, "DOC.TXT", test::kAttrArchive, kFirst + 3, 20, 0, 0,
                   true);
    expected.bytes()[offset] ^= 0x5A;
    EXPECT_EQ(s.fake.image(), expected.build());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, VolumeChange,
    testing::Values(ChangeCase{Change::FirstFat, true},
                    ChangeCase{Change::SecondFat, true},
                    ChangeCase{Change::RootDirectory, true},
                    ChangeCase{Change::Subdirectory, true},
                    ChangeCase{Change::DataCluster, false}));

TEST(WriteBack, AFailedSecondFatCopyKeepsWhatWasWrittenBefore) {
  auto image = doc_volume(300);
  const auto& g = image.geometry();
  ProgramRun s(image);
  s.fake.answer("yy");
  // The second FAT copy starts right after the first, so this is its first sector; the first copy
  // is written before the fault occurs.
  s.fake.fail_sector(true, 0, g.reserved_sectors + g.sectors_per_fat,
                     kWriteFault);
  s.run({"DOC.TXT"});

  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(ends_with(s.console(), "write fat: Error on writing\n"));
  // The first copy written; the second copy and the directory as they were,
  // so the entry stays deleted over a chain that fsck reclaims.
  std::vector<uint8_t> expected = s.before;
  const std::vector<uint8_t> recovered =
      doc_volume(300, Recovered{'D', {kFirst}, 300}).build();
  const size_t first = g.reserved_sectors * 512u;
  const size_t fat_bytes = g.sectors_per_fat * 512u;
  // Takes just the first FAT from the recovered image and lays it over the original one, which is
  // the state a stop between the two copies must leave.
  std::copy(recovered.begin() + first, recovered.begin() + first + fat_bytes,
            expected.begin() + first);
  EXPECT_EQ(s.fake.image(), expected);
}

TEST(WriteBack, AFailedFlushAfterTheFatWritesNoEntry) {
  ProgramRun s(doc_volume(300));
  s.fake.answer("yy");
  // The first reset follows the FAT, the second the directory.
  s.hooked.fail_reset(0, kWriteFault);
  s.run({"DOC.TXT"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(ends_with(s.console(), "write fat: Error on writing\n"));
  // Entry 1 is DOC.TXT. Its deletion mark still stands, so the directory was not written once the
  // flush of the FAT had failed.
  EXPECT_EQ(s.fake.image()[ImageBuilder::floppy_1440().entry_offset(0, 1)],
            0xE5);
}

// B.TXT always starts at 21h. With 100 bytes A.TXT needs 20h alone and both files can be
// recovered; with 1200 bytes it needs 20h to 22h and takes the start of B.TXT with it.
ImageBuilder two_files(uint32_t first_size) {
  auto image = ImageBuilder::floppy_1440();
  image.file("A.TXT", test::text_bytes(first_size, 'a'),
             first_size > 512 ? std::vector<uint16_t>{0x20, 0x21, 0x22}
                              : std::vector<uint16_t>{0x20},
             true);
  image.entry(0, "B.TXT", test::kAttrArchive, 0x21, 100, 0, 0, true);
  image.cluster_data(0x21, test::text_bytes(512, 'b'));
  return image;
}

TEST(Scan, EachEntrySeesTheVolumeAsTheOneBeforeLeftIt) {
  ProgramRun s(two_files(100));
  // Three keys for each file: yes, the first character, yes to its single cluster. If the second
  // write started from the FAT as first loaded, it would wipe out the chain of A.TXT.
  s.fake.answer("yAyyBy");
  s.run({"*.TXT"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(count_of(s.console(), "done.\n"), 2u);
  auto expected = two_files(100);
  expected.chain({0x20});
  expected.chain({0x21});
  expected.bytes()[expected.entry_offset(0, 0)] = 'A';
  expected.bytes()[expected.entry_offset(0, 1)] = 'B';
  EXPECT_EQ(s.fake.image(), expected.build());
}

TEST(Scan, AClusterGivenToOneFileIsNotOfferedForTheNext) {
  ProgramRun s(two_files(1200));
  // Mode a gives 20h, 21h and 22h to A.TXT. The first cluster of B.TXT is then in use, so its
  // question does not come up and the three keys are enough.
  s.fake.answer("yAa");
  s.run({"*.TXT"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(count_of(s.console(), kFirstPrompt), 1u);
  EXPECT_EQ(s.fake.keys_left(), 0u);
}

TEST(Scan, ARefusedChainIsReadAgainAndTheNextEntryOffered) {
  ProgramRun s(two_files(1200));
  // Manual mode links 20h-21h, quits, and the shorter file is refused.
  s.fake.answer(
      "yAmyqn"
      "n");
  s.run({"*.TXT"});
  EXPECT_EQ(s.status, 0);
  // B.TXT is offered although 21h had been linked to A.TXT for a moment. If the refused chain
  // stayed in memory, the second prompt would be missing, as in the test before this one.
  EXPECT_EQ(count_of(s.console(), kFirstPrompt), 2u);
  EXPECT_FALSE(s.wrote());
  EXPECT_EQ(s.fake.image(), s.before);
}

// A deleted entry beside a live one of the name it would get back.
ImageBuilder report_volume() {
  auto image = ImageBuilder::floppy_1440();
  image.file("REPORT.TXT", test::text_bytes(100), {2});
  // Both entries carry the same name, so R as first character would give the directory two files
  // called REPORT.TXT.
  image.entry(0, "REPORT.TXT", test::kAttrArchive, kFirst, 300, 0, 0, true);
  image.cluster_data(kFirst, test::text_bytes(512, 'r'));
  return image;
}

TEST(FirstCharacter, ANameThatIsTakenIsRefusedUntilAFreeOneIsTyped) {
  struct Case {
    const char* argument;
    const char* keys;
  };
  // In the first case R is typed, refused, and X typed instead. In the second the argument itself
  // proposes R, so the refusal comes before any character is typed and one key fewer is needed.
  for (const Case c : {Case{"?EPORT.TXT", "yRXy"}, Case{"REPORT.TXT", "yXy"}}) {
    ProgramRun s(report_volume());
    s.fake.answer(c.keys);
    s.run({c.argument});
    EXPECT_EQ(s.status, 0) << c.argument;
    EXPECT_EQ(count_of(s.console(), "REPORT.TXT: a file of this name exists\n"),
              1u)
        << s.console();
    EXPECT_TRUE(ends_with(s.console(), "done.\n"));
    EXPECT_EQ(s.fake.keys_left(), 0u);
    auto expected = report_volume();
    expected.chain({kFirst});
    expected.bytes()[expected.entry_offset(0, 1)] = 'X';
    EXPECT_EQ(s.fake.image(), expected.build()) << c.argument;
  }
}

// A Shift-JIS pair is refused as a single byte is when its lead byte gives
// a live file's name; its trail byte is read all the same.
TEST(FirstCharacter, ATakenShiftJisPairIsRefusedWithItsTrailByte) {
  auto image = ImageBuilder::floppy_1440();
  image.file("\x83" "EPORT.TXT", test::text_bytes(100), {2});
  image.entry(0, "REPORT.TXT", test::kAttrArchive, kFirst, 300, 0, 0, true);
  image.cluster_data(kFirst, test::text_bytes(512, 'r'));
  ProgramRun s(image);
  s.fake.answer("y");
  s.fake.type_ahead("\x83\x40");
  s.fake.answer("Xy");
  s.run({"?EPORT.TXT"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(count_of(s.console(), "\x83" "EPORT.TXT: a file of this name exists\n"),
            1u)
      << s.console();
  EXPECT_EQ(s.fake.keys_left(), 0u);
  auto expected = image;
  expected.chain({kFirst});
  expected.bytes()[expected.entry_offset(0, 1)] = 'X';
  EXPECT_EQ(s.fake.image(), expected.build());
}

// Clusters that the loaded directory's live entries own are never given to
// a deleted file, even where the FAT (damaged) calls them free.
TEST(Scan, ALiveEntrysFirstClusterIsInUseWhateverTheFatSays) {
  auto image = ImageBuilder::floppy_1440();
  // A live entry without a chain: the FAT still has 0 for 10h and so calls the cluster free.
  image.entry(0, "LIVE.TXT", test::kAttrArchive, kFirst, 300, 0, 0, false);
  image.entry(0, "OLD.TXT", test::kAttrArchive, kFirst, 300, 0, 0, true);
  // 1000 bytes need two clusters from 0Fh on. The next one by number is 10h, which LIVE.TXT owns,
  // so the chain has to go on at 11h.
  image.entry(0, "LONG.TXT", test::kAttrArchive, kFirst - 1, 1000, 0, 0, true);
  image.cluster_data(kFirst - 1, test::text_bytes(512, 'l'));
  ProgramRun s(image);
  s.fake.answer("yLa");
  s.run({"*.TXT"});
  EXPECT_EQ(s.status, 0);
  // OLD.TXT starts in the cluster that LIVE.TXT owns, so it is passed over without a question.
  EXPECT_EQ(s.console().find("?LD.TXT"), std::string::npos);
  EXPECT_EQ(get_fat_entry_of(s.fake.image(), kFirst - 1), kFirst + 1u);
  // The damaged FAT entry of LIVE.TXT is left as found: recovering another file does not repair
  // it.
  EXPECT_EQ(get_fat_entry_of(s.fake.image(), kFirst), 0u);
}

// An empty file comes back without clusters, whatever its cluster field
// still held: a chain under size 0 is damage.
TEST(RecoveryDialog, AnEmptyFileComesBackWithoutClusters) {
  auto image = ImageBuilder::floppy_1440();
  image.entry(0, "EMPTY.TXT", test::kAttrArchive, kFirst, 0, 0, 0, true);
  for (const char* option : {"", "-f"}) {
    ProgramRun s(image);
    // One key is enough, because without clusters there is no cluster prompt to answer.
    s.fake.answer("y");
    std::vector<std::string> args = {"EMPTY.TXT"};
    if (*option != '\0') args.insert(args.begin(), option);
    s.run(args);
    EXPECT_EQ(s.status, 0) << option;
    EXPECT_TRUE(ends_with(s.console(),
                          "an empty file: no cluster is linked\ndone.\n"))
        << s.console();
    auto expected = ImageBuilder::floppy_1440();
    // The cluster field is expected as 0, not as the 10h it held, and no FAT entry is set.
    expected.entry(0, "EMPTY.TXT", test::kAttrArchive, 0, 0, 0, 0, false);
    EXPECT_EQ(s.fake.image(), expected.build()) << option;
  }
}

// A name with a control byte or a reserved character would be a live entry
// that no system can open: it is offered, but refused, and nothing written.
TEST(RecoveryDialog, ANameThatNoFileMayHaveIsNotRestored) {
  // Raw 11-byte names, with the bad byte in the base name twice and in the extension once. Printed
  // as it is, the first would send a terminal the sequence that clears the screen.
  for (const std::string& name : {std::string("XA\x1b[2J  TXT"),
                                 std::string("XA*B    TXT"),
                                 std::string("XAB     T\x01T")}) {
    auto image = ImageBuilder::floppy_1440();
    image.entry(0, name, test::kAttrArchive, kFirst, 300, 0, 0, true);
    image.cluster_data(kFirst, test::text_bytes(512, 'x'));
    ProgramRun s(image);
    // The refusal comes right after this answer: *.* proposes no first character, yet none is
    // asked for.
    s.fake.answer("y");
    s.run({"*.*"});
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(ends_with(s.console(),
                          "zelk: the name holds bytes that no file name may "
                          "hold; not restored\n"))
        << s.console();
    EXPECT_FALSE(s.wrote());
  }
}

}  // namespace
}  // namespace zelk
