// Long names on volumes that mtools wrote: listed after the DOS columns,
// matched by the arguments a UTF-8 shell gives, restored so that mdir and
// The Sleuth Kit's fls show them again; slots that do not fit their entry
// stay deleted, and a long name a live file has is not made twice.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr char kUtf8[] = "C.UTF-8";
constexpr char kAsk[] = "input first charactor >";

std::string mdir(const FatImage& image, const std::string& directory) {
  return must_run("LC_ALL=C.UTF-8 mdir -i " + quote(image.path()) + " " +
                  quote(directory));
}

// The listing line of a deleted entry with its long name after the columns.
std::string long_line(const std::string& name, uint32_t size, uint16_t cluster,
                      const std::string& long_name) {
  std::string line = entry_line(name, "a-----", size, kDefaultEpoch, cluster);
  line.insert(line.size() - 1, long_name + "  ");
  return line;
}

uint32_t boot_field16(const std::string& image, size_t offset) {
  return static_cast<uint8_t>(image[offset]) |
         static_cast<uint32_t>(static_cast<uint8_t>(image[offset + 1])) << 8;
}

// Byte offset of root entry i of a volume at the start of its image.
uint64_t root_entry_offset(const FatImage& image, uint32_t i) {
  const std::string boot = read_file(image.path()).substr(0, 512);
  const uint64_t sector = boot_field16(boot, 11);
  const uint64_t root = boot_field16(boot, 14) +
                        uint64_t{static_cast<uint8_t>(boot[16])} *
                            boot_field16(boot, 22);
  return root * sector + uint64_t{i} * 32;
}

// The root index of the short entry whose name bytes 1..10 are these.
uint32_t root_index(const FatImage& image, const std::string& tail10) {
  const std::string bytes = read_file(image.path());
  for (uint32_t i = 0; i < 224; ++i) {
    if (bytes.compare(root_entry_offset(image, i) + 1, 10, tail10) == 0) {
      return i;
    }
  }
  ADD_FAILURE() << "no root entry " << tail10;
  return 0;
}

TEST(LongNames, ListedMatchedAndRestoredAsMtoolsAndFlsReadThem) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string report = text_bytes(700, 1);
  const std::string resume = random_bytes(1500, 2);
  const std::string japanese = text_bytes(300, 3);
  const std::string notes = text_bytes(100, 4);
  // A live decoy with the same alias prefix takes QUARTE~1.
  image.copy_in("::/Quarterly report 2025.txt", text_bytes(50, 5));
  image.copy_in("::/Quarterly report 2026.txt", report);
  // Holes of one and two clusters around a live file: the résumé lies in
  // them, fragmented.
  image.copy_in("::/FILL1.BIN", random_bytes(512, 6));
  image.copy_in("::/GAP.BIN", random_bytes(512, 7));
  image.copy_in("::/FILL2.BIN", random_bytes(1024, 8));
  image.remove("::/FILL1.BIN");
  image.remove("::/FILL2.BIN");
  image.copy_in("::/Résumé final.txt", resume);
  image.copy_in("::/日本語のファイル.txt", japanese);
  image.make_directory("::/My Documents");
  image.copy_in("::/My Documents/notes for later.txt", notes);
  const uint16_t report_first = image.clusters("::/Quarterly report 2026.txt")[0];
  const std::vector<uint16_t> resume_clusters =
      image.clusters("::/Résumé final.txt");
  ASSERT_EQ(resume_clusters.size(), 3u);
  ASSERT_NE(resume_clusters[1], resume_clusters[0] + 1);
  const uint16_t japanese_first = image.clusters("::/日本語のファイル.txt")[0];
  const uint16_t notes_first =
      image.clusters("::/My Documents/notes for later.txt")[0];
  for (const char* path : {"::/Quarterly report 2026.txt",
                           "::/Résumé final.txt", "::/日本語のファイル.txt",
                           "::/My Documents/notes for later.txt"}) {
    image.remove(path);
  }

  CommandResult listing = run_zelk({"--image", image.path(), "-q"}, "", kUtf8);
  EXPECT_EQ(listing.status, 0) << listing.err;
  // The filler's entry is listed too: its first cluster is free again.
  // mtools wrote the résumé's alias in code page 850, which ZELK reads as
  // Shift-JIS: 90h 53h and 90h 7Eh are two kanji.
  std::string resume_line = long_line("R\x90SUM\x90~1.TXT", 1500,
                                      resume_clusters[0], "Résumé final.txt");
  resume_line.replace(0, 12, "?心UM厨1.TXT");
  EXPECT_EQ(listing.out,
            long_line("QUARTE~2.TXT", 700, report_first,
                      "Quarterly report 2026.txt") +
                entry_line("FILL1.BIN", "a-----", 512, kDefaultEpoch,
                           resume_clusters[0]) +
                resume_line +
                long_line("________.TXT", 300, japanese_first,
                          "日本語のファイル.txt"));
  // A terminal of another charset gets "?" for what it cannot show.
  listing = run_zelk({"--image", image.path(), "-q", "A:\\My Documents\\"});
  EXPECT_EQ(listing.out, long_line("NOTESF~1.TXT", 100, notes_first,
                                   "notes for later.txt"));
  listing = run_zelk({"--image", image.path(), "-q"});
  EXPECT_NE(listing.out.find("H  R?sum? final.txt  \n"), std::string::npos);
  EXPECT_NE(listing.out.find("H  ????????.txt  \n"), std::string::npos);

  // The first letters come from the checksums: no question is asked.
  CommandResult r = run_zelk({"--image", image.path(), "A:\\Quarterly*.txt",
                              "A:\\résumé FINAL.TXT", "A:\\日本語*",
                              "A:\\my documents\\*for later*"},
                             "ya" "yb" "yy" "yy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(shows(r, kAsk)) << r.out << r.err;
  EXPECT_EQ(r.err.find("end of input"), std::string::npos) << r.err;

  const std::string root = mdir(image, "::/");
  for (const char* line :
       {"QUARTE~1 TXT        50 1991-05-12  12:34  Quarterly report 2025.txt",
        "QUARTE~2 TXT       700 1991-05-12  12:34  Quarterly report 2026.txt",
        "RÉSUMÉ~1 TXT      1500 1991-05-12  12:34  Résumé final.txt",
        "________ TXT       300 1991-05-12  12:34  日本語のファイル.txt"}) {
    EXPECT_NE(root.find(line), std::string::npos) << line << "\n" << root;
  }
  EXPECT_NE(mdir(image, "::/My Documents").find("notes for later.txt"),
            std::string::npos);
  EXPECT_EQ(image.read_back("::/Quarterly report 2026.txt"), report);
  EXPECT_EQ(image.read_back("::/Résumé final.txt"), resume);
  EXPECT_EQ(image.read_back("::/日本語のファイル.txt"), japanese);
  EXPECT_EQ(image.read_back("::/My Documents/notes for later.txt"), notes);

  // fls marks a deleted name with "*": every one is allocated again.
  const std::string fls = must_run("fls -r " + quote(image.path()));
  for (const char* name :
       {"\tQuarterly report 2026.txt", "\tRésumé final.txt",
        "\t日本語のファイル.txt", "\tnotes for later.txt"}) {
    const size_t at = fls.find(name);
    ASSERT_NE(at, std::string::npos) << name << "\n" << fls;
    const size_t line = fls.rfind('\n', at) + 1;
    EXPECT_EQ(fls.substr(line, at - line).find('*'), std::string::npos)
        << fls;
  }
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// Copied out, a file takes its long name, and the volume stays as it was.
TEST(LongNames, CopiedOutUnderTheLongName) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string content = text_bytes(300, 1);
  image.copy_in("::/Résumé final.txt", content);
  image.remove("::/Résumé final.txt");
  const std::string before = image.snapshot();
  const std::string out = dir.file("out");
  CommandResult r = run_zelk(
      {"--image", image.path(), "--copy-to=" + out, "A:\\résumé*"}, "yy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done. copied to " + out + "/Résumé final.txt\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(out + "/Résumé final.txt"), content);
  EXPECT_EQ(image.snapshot(), before);
}

// The root is one run of sectors, a subdirectory is not: its slots lie in
// two clusters that are not neighbours on the disk.
TEST(LongNames, SlotsAcrossAClusterBoundary) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.make_directory("::/DOCS");
  image.copy_in("::/SPACER.BIN", random_bytes(512, 1));
  // "." and ".." and 13 files fill 15 of the first cluster's 16 entries.
  for (int i = 0; i < 13; ++i) {
    image.copy_in("::/DOCS/F" + std::to_string(10 + i) + ".TXT",
                  text_bytes(10, static_cast<uint32_t>(i)));
  }
  const std::string content = text_bytes(400, 20);
  image.copy_in("::/DOCS/Minutes of the meeting.txt", content);
  const std::vector<uint16_t> docs = image.clusters("::/DOCS");
  ASSERT_EQ(docs.size(), 2u);
  ASSERT_NE(docs[1], docs[0] + 1);
  const uint16_t first = image.clusters("::/DOCS/Minutes of the meeting.txt")[0];
  image.remove("::/DOCS/Minutes of the meeting.txt");
  // 26 characters fill two slots: entry 15 of the first cluster and entry
  // 0 of the second; the short entry is entry 1 there.
  const std::string bytes = read_file(image.path());
  ASSERT_EQ(bytes[image.cluster_offset(docs[0]) + 15 * 32 + 11], 0x0F);
  ASSERT_EQ(bytes.compare(image.cluster_offset(docs[1]) + 32 + 1, 10,
                          "INUTE~1TXT"),
            0);

  CommandResult r = run_zelk({"--image", image.path(), "-q", "A:\\DOCS\\"});
  EXPECT_EQ(r.out, long_line("MINUTE~1.TXT", 400, first,
                             "Minutes of the meeting.txt"));
  r = run_zelk({"--image", image.path(), "A:\\DOCS\\minutes of the meeting.txt"},
               "yy");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(shows(r, kAsk));
  EXPECT_NE(mdir(image, "::/DOCS").find("MINUTE~1 TXT       400 1991-05-12  "
                                        "12:34  Minutes of the meeting.txt"),
            std::string::npos);
  EXPECT_EQ(image.read_back("::/DOCS/Minutes of the meeting.txt"), content);
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

struct Misfit {
  const char* what;
  // Patches the deleted slots (entries slot0, slot0 + 1, ...) or the entry.
  void (*patch)(const FatImage& image, uint32_t slot0, uint32_t entry);
};

void set_byte(const FatImage& image, uint32_t entry, uint32_t field,
              uint8_t value) {
  patch_file(image.path(), root_entry_offset(image, entry) + field,
             std::string(1, static_cast<char>(value)));
}

uint8_t checksum(const std::string& name11) {
  uint8_t sum = 0;
  for (char c : name11) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                               static_cast<uint8_t>(c));
  }
  return sum;
}

const Misfit kMisfits[] = {
    {"a wrong checksum",
     [](const FatImage& image, uint32_t slot0, uint32_t) {
       // Both slots agree with each other, not with the entry: their
       // checksum is that of a name beginning with 01h.
       const uint8_t wrong = checksum("\x01UARTE~1TXT");
       for (uint32_t k = slot0; k < slot0 + 2; ++k) set_byte(image, k, 13, wrong);
     }},
    {"a missing slot",
     [](const FatImage& image, uint32_t slot0, uint32_t) {
       // The far slot becomes a deleted file entry.
       set_byte(image, slot0, 11, 0x20);
     }},
    {"slots of another entry",
     [](const FatImage& image, uint32_t, uint32_t entry) {
       patch_file(image.path(), root_entry_offset(image, entry) + 1,
                  "ELLO   TXT");
     }},
};

class LongNameMisfit : public ::testing::TestWithParam<Misfit> {};

TEST_P(LongNameMisfit, SlotsStayDeletedAndTheLetterIsAsked) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string content = text_bytes(300, 1);
  image.copy_in("::/Quarterly report 2026.txt", content);
  image.remove("::/Quarterly report 2026.txt");
  const uint32_t entry = root_index(image, "UARTE~1TXT");
  ASSERT_EQ(entry, 2u);
  GetParam().patch(image, 0, entry);
  const std::string name =
      read_file(image.path()).substr(root_entry_offset(image, entry) + 1, 7);

  CommandResult r = run_zelk({"--image", image.path(), "-q"}, "", kUtf8);
  EXPECT_EQ(r.out.find("Quarterly"), std::string::npos) << r.out;
  r = run_zelk({"--image", image.path(), "A:\\*.TXT"}, "yQy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, kAsk)) << r.out;
  const std::string root = mdir(image, "::/");
  EXPECT_EQ(root.find("Quarterly"), std::string::npos) << root;
  EXPECT_NE(root.find("Q" + name.substr(0, 7)), std::string::npos) << root;
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, LongNameMisfit, ::testing::ValuesIn(kMisfits),
    [](const ::testing::TestParamInfo<Misfit>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// A live file got the long name (in other case) while the file was deleted:
// the entry comes back under its short name alone.
TEST(LongNames, ALiveLongNameIsNotMadeTwice) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string content = text_bytes(300, 1);
  image.copy_in("::/Quarterly report 2026.txt", content);
  image.copy_in("::/Quarterly report 2027.txt", text_bytes(20, 2));
  image.remove("::/Quarterly report 2026.txt");
  // The live file's second slot: "ort 2027.txt" becomes "ORT 2026.txt".
  // Its characters 6..8 ("027") start at byte 14 of the slot.
  const std::string bytes = read_file(image.path());
  const size_t at = bytes.find(std::string("0\0" "2\0" "7\0" ".\0", 8));
  ASSERT_NE(at, std::string::npos);
  patch_file(image.path(), at - 14 + 1, std::string("O\0R\0T", 5));
  patch_file(image.path(), at + 4, "6");
  ASSERT_NE(mdir(image, "::/").find("Quarterly repORT 2026.txt"),
            std::string::npos);

  CommandResult r = run_zelk({"--image", image.path(), "A:\\Quarterly*"},
                             "yy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Quarterly report 2026.txt: a file of this name "
                       "exists; only the short name is restored\n"),
            std::string::npos)
      << r.out;
  const std::string root = mdir(image, "::/");
  EXPECT_NE(root.find("QUARTE~1 TXT       300 1991-05-12  12:34 \n"),
            std::string::npos)
      << root;
  EXPECT_EQ(image.read_back("::/QUARTE~1.TXT"), content);
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace
}  // namespace zelk::e2e
