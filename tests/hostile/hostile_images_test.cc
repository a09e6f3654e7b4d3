// Hand-made bad volumes run through the whole program in-process: each ends
// with its own message and status, without hanging, reading out of bounds
// (the sanitizers watch) or writing a single sector.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog/zelk_main.h"
#include "os/byte_order.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk::test {
namespace {

// 64 KB FAT12: 512-byte sectors and clusters, FATs at sectors 1 and 2, a
// root of 16 entries at sector 3, cluster 2 at sector 4, clusters 2..125.
ImageBuilder small_volume() {
  Geometry g;
  g.root_entries = 16;
  g.total_sectors = 128;
  return ImageBuilder(g);
}

// A boot sector field changed; only sector 0 is kept, since the probe
// refuses the volume before anything else is read.
std::vector<uint8_t> boot_sector(const std::function<void(uint8_t*)>& change,
                                 ImageBuilder builder = small_volume()) {
  std::vector<uint8_t> bytes = builder.build();
  bytes.resize(512);
  change(bytes.data());
  return bytes;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The deleted entry every listing row looks for, at cluster 20 (14h).
void deleted_note(ImageBuilder& b, uint16_t dir) {
  b.file("NOTE.TXT", text_bytes(100), {20}, /*deleted=*/true, dir);
}
const char kNoteLine[] =
    "?OTE.TXT      a-----       100  80/00/00  00:00:00  cluster:0014H  \n";

// Name bytes that would drive a terminal: ESC [ 2 J, BEL, a Shift-JIS lead
// byte without its trail, and 01h, 00h in the extension.
std::vector<uint8_t> hostile_names() {
  ImageBuilder b = small_volume();
  b.entry(0, "AAAAAAAAAAA", kAttrArchive, 20, 100, 0, 0, /*deleted=*/true);
  const uint8_t raw[11] = {0xE5, 0x1B, '[', '2', 'J', 0x07, 'A', 0x82,
                           0x01, 0x00, 'X'};
  std::copy(raw, raw + 11, b.bytes().begin() +
                               static_cast<ptrdiff_t>(b.entry_offset(0, 0)));
  return b.build();
}

struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> image;
  int drives;               // what the probe maps
  const char* probe_error;  // why it refused (or passed over) a volume
  std::vector<std::string> args;
  const char* keys;  // answers, given when asked
  bool terminal;     // the console stream is a terminal
  int status;
  // With exact, the whole console stream; otherwise how the transcript of
  // console and screen ends.
  bool exact;
  std::string output;
};

const std::vector<std::string> kList = {"-q"};

std::vector<HostileCase> cases() {
  std::vector<HostileCase> c;
  auto refused = [&](const char* name, std::function<std::vector<uint8_t>()> image,
                     const char* reason) {
    c.push_back({name, std::move(image), 0, reason, kList, "", false, 1, true,
                 "drive not found.\n"});
  };

  // Boot sector fields of 0, of absurd sizes and of odd powers.
  refused("bytes_per_sector_0",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x0B, 0); }); },
          "boot sector: bytes per sector is 0, not 512, 1024, 2048 or 4096");
  refused("bytes_per_sector_768",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x0B, 768); }); },
          "boot sector: bytes per sector is 768, not 512, 1024, 2048 or 4096");
  refused("sectors_per_cluster_0",
          [] { return boot_sector([](uint8_t* s) { s[0x0D] = 0; }); },
          "boot sector: sectors per cluster is 0, not a power of two");
  refused("sectors_per_cluster_3",
          [] { return boot_sector([](uint8_t* s) { s[0x0D] = 3; }); },
          "boot sector: sectors per cluster is 3, not a power of two");
  refused("clusters_of_128k",
          [] {
            return boot_sector([](uint8_t* s) {
              store_le16(s + 0x0B, 4096);
              s[0x0D] = 32;
            });
          },
          "boot sector: clusters of 131072 bytes are too large");
  refused("reserved_sectors_0",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x0E, 0); }); },
          "boot sector: no reserved sector");
  refused("fat_count_0", [] { return boot_sector([](uint8_t* s) { s[0x10] = 0; }); },
          "boot sector: no FAT");
  refused("sectors_per_fat_0",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x16, 0); }); },
          "boot sector: sectors per FAT is 0");
  refused("total_sectors_0",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x13, 0); }); },
          "boot sector: total sectors is 0");
  refused("root_beyond_the_volume",
          [] { return boot_sector([](uint8_t* s) { store_le16(s + 0x11, 65535); }); },
          "boot sector: first data sector 4099 is not below the total of 128 "
          "sectors");
  refused("fat_shorter_than_the_clusters",
          [] {
            return boot_sector([](uint8_t* s) { store_le16(s + 0x16, 1); },
                               ImageBuilder::floppy_1440());
          },
          "boot sector: 1 sectors per FAT cannot hold 2863 clusters");
  refused("clusters_beyond_fat16",
          [] {
            return boot_sector([](uint8_t* s) {
              store_le16(s + 0x13, 0);
              store_le32(s + 0x20, 70000);
              store_le16(s + 0x16, 300);
            });
          },
          "boot sector: 69398 clusters, more than 65524");
  refused("fat32_layout_without_a_root",
          [] {
            return boot_sector([](uint8_t* s) {
              store_le16(s + 0x11, 0);
              store_le16(s + 0x16, 0);
              store_le32(s + 0x24, 1);
              store_le32(s + 0x2C, 0);
            });
          },
          "boot sector: root directory cluster 0 lies outside the disk");

  // Images that end too early: inside the FAT, the root, the data region.
  c.push_back({"image_ends_inside_the_fat", [] { return cut(small_volume().build(), 600); },
               1, "", kList, "", false, 1, true, "read fat: Sectors cannot be found\n"});
  c.push_back({"image_ends_inside_the_root",
               [] { return cut(small_volume().build(), 3 * 512 + 100); }, 1, "", kList, "",
               false, 1, true, "read root: Sectors cannot be found\n"});
  c.push_back({"root_runs_past_the_image",
               [] {
                 // 4,096 root entries, 128 KB read in 32 KB chunks: the
                 // fourth chunk runs past the end.
                 Geometry g;
                 g.root_entries = 4096;
                 g.total_sectors = 600;
                 return cut(ImageBuilder(g).build(), 200 * 512);
               },
               1, "", kList, "", false, 1, true, "read root: Sectors cannot be found\n"});
  c.push_back({"image_ends_before_a_directory_cluster",
               [] {
                 ImageBuilder b = small_volume();
                 b.directory("DOCS", {100});
                 return cut(b.build(), 90 * 512);
               },
               1, "", {"-q", "\\DOCS\\*.*"}, "", false, 1, true,
               "read cluster 100: Sectors cannot be found\n"});
  c.push_back({"image_ends_before_a_deleted_file",
               [] {
                 ImageBuilder b = small_volume();
                 b.file("HELLO.TXT", text_bytes(600), {100, 101}, /*deleted=*/true);
                 return cut(b.build(), 90 * 512);
               },
               1, "", {"HELLO.TXT"}, "y", false, 1, false,
               "read cluster 100: Sectors cannot be found\n"});

  // Chains that loop, directories met twice.
  c.push_back({"directory_chain_loops",
               [] {
                 ImageBuilder b = small_volume();
                 const uint16_t docs = b.directory("DOCS", {10, 11});
                 // Fill cluster 10 so that the walk must reach cluster 11.
                 for (int i = 0; i < 14; ++i) {
                   b.entry(docs, "GONE" + std::to_string(i), kAttrArchive, 0, 0, 0,
                           0, /*deleted=*/true);
                 }
                 deleted_note(b, docs);
                 b.fat(11, 10);
                 return b.build();
               },
               1, "", {"-q", "\\DOCS\\*.*"}, "", false, 0, true, kNoteLine});
  c.push_back({"directory_contains_itself",
               [] {
                 ImageBuilder b = small_volume();
                 const uint16_t docs = b.directory("DOCS", {10});
                 b.entry(docs, "SELF", kAttrDirectory, docs, 0);
                 deleted_note(b, docs);
                 b.fat(10, 10);  // and its chain is its own successor
                 return b.build();
               },
               1, "", {"-q", "\\DOCS\\SELF\\SELF\\*.*"}, "", false, 0, true, kNoteLine});
  c.push_back({"directories_share_clusters",
               [] {
                 ImageBuilder b = small_volume();
                 const uint16_t a = b.directory("DIRA", {10, 11});
                 b.entry(0, "DIRB", kAttrDirectory, 11, 0);
                 for (int i = 0; i < 14; ++i) {
                   b.entry(a, "GONE" + std::to_string(i), kAttrArchive, 0, 0, 0, 0,
                           /*deleted=*/true);
                 }
                 deleted_note(b, a);  // in cluster 11, which both hold
                 return b.build();
               },
               1, "", {"-q", "\\DIRB\\*.*"}, "", false, 0, true, kNoteLine});
  c.push_back({"loop_beside_a_deleted_file",
               [] {
                 // Above the deleted file's first cluster: a live file whose
                 // chain loops, then clusters in use up to the last one.
                 ImageBuilder b = small_volume();
                 b.file("TEXT.TXT", text_bytes(5 * 512), {20, 21, 22, 23, 24},
                        /*deleted=*/true);
                 b.entry(0, "LOOP.DAT", kAttrArchive, 21, 4096);
                 b.fat(21, 22).fat(22, 21);
                 for (uint16_t n = 23; n <= 125; ++n) b.fat(n, 0xFFFF);
                 return b.build();
               },
               1, "", {"TEXT.TXT"}, "ya", false, 1, false,
               "Error: reached final cluster\r\n"});

  // Deleted entries that point outside the clusters are not listed.
  auto out_of_range = [] {
    ImageBuilder b = small_volume();
    for (uint16_t first : {0, 1, 126, 0x0FF8, 0xFFFF}) {
      b.entry(0, "F" + std::to_string(first) + ".TXT", kAttrArchive, first, 700, 0,
              0, /*deleted=*/true);
    }
    return b.build();
  };
  c.push_back({"deleted_entries_outside_the_clusters_listed", out_of_range, 1, "", kList,
               "", false, 0, true, "No match.\n"});
  c.push_back({"deleted_entries_outside_the_clusters_scanned", out_of_range, 1, "",
               {"X*.*"}, "", false, 0, true, "No match.\n"});
  // A live one in a path ends with the path message.
  c.push_back({"live_directory_beyond_the_last_cluster",
               [] {
                 ImageBuilder b = small_volume();
                 b.entry(0, "BAD", kAttrDirectory, 4000, 0);
                 return b.build();
               },
               1, "", {"-q", "\\BAD\\*.*"}, "", false, 1, true,
               "dir: irregal path or filename BAD(16,16)\n"});

  // An LZH header that claims 4 GB is no header of a 3000-byte archive.
  c.push_back({"lzh_header_claims_4gb",
               [] {
                 ImageBuilder b = small_volume();
                 std::vector<uint8_t> arc(3000, 0x5A);
                 const uint8_t header[24] = {22, 0,   '-', 'l', 'h', '5', '-', 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0x20, 0x01, 1, 'A', 0, 0, 'M', 0};
                 std::copy(header, header + 24, arc.begin());
                 uint8_t sum = 0;
                 for (int i = 2; i < 24; ++i) sum = static_cast<uint8_t>(sum + arc[i]);
                 arc[1] = sum;
                 b.file("ARC.LZH", arc, {20, 21, 22, 23, 24, 25}, /*deleted=*/true);
                 return b.build();
               },
               1, "", {"ARC.LZH"}, "yl", false, 1, false,
               "Error: maybe not LZH file\r\n"});

  // Names that would drive a terminal: shown, never obeyed.
  c.push_back({"hostile_names_on_a_terminal", hostile_names, 1, "", kList, "", true, 0,
               true,
               std::string("??[2J?A\x82.?    a-----       100  80/00/00  00:00:00  "
                           "cluster:0014H  \n")});
  c.push_back({"hostile_names_redirected", hostile_names, 1, "", kList, "", false, 0,
               true,
               std::string("??[2J?A\x82.?    a-----       100  80/00/00  "
                           "00:00:00  cluster:0014H  \n")});

  // MBRs whose partitions overlap or lie outside the disk.
  c.push_back({"partitions_overlap",
               [] {
                 ImageBuilder first = small_volume();
                 first.file("HELLO.TXT", text_bytes(100), {20}, /*deleted=*/true);
                 return partitioned_image({{0x06, 1, 128, first.build()},
                                           {0x06, 64, 128, small_volume().build()}},
                                          300);
               },
               1, "partition 2 overlaps partition 1", kList, "", false, 0, true,
               "?ELLO.TXT     a-----       100  80/00/00  00:00:00  cluster:0014H  \n"});
  c.push_back({"partitions_out_of_range",
               [] {
                 std::vector<uint8_t> disk =
                     partitioned_image({{0x06, 1000, 128, {}}, {0x06, 1, 128, {}}}, 300);
                 store_le32(disk.data() + 0x1BE + 16 + 12, 0);  // no sectors
                 return disk;
               },
               0, "partition 1: starts beyond the end; partition 2: out of range", kList,
               "", false, 1, true, "drive not found.\n"});
  c.push_back({"volume_larger_than_its_partition",
               [] { return partitioned_image({{0x06, 1, 64, small_volume().build()}}, 300); },
               0,
               "partition 1: volume of 65536 bytes does not fit its partition of 32768 "
               "bytes",
               kList, "", false, 1, true, "drive not found.\n"});
  return c;
}

// Named in test listings by its row, not by its bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[ch >> 4];
      out += digits[ch & 15];
    }
  }
  return out;
}

TEST_P(HostileImage, EndsWithItsMessageAndWritesNothing) {
  const HostileCase& c = GetParam();
  const std::vector<uint8_t> image = c.image();
  FakePlatform fake;
  ASSERT_EQ(fake.add_image(image), c.drives) << fake.probe_error();
  EXPECT_EQ(fake.probe_error(), c.probe_error);
  fake.set_console_terminal(c.terminal);
  fake.answer(c.keys);
  PlatformScope scope(fake);

  EXPECT_EQ(run_zelk(fake.drives(), c.args, false), c.status) << shown(fake.transcript());
  if (c.exact) {
    EXPECT_EQ(shown(fake.console_text()), shown(c.output));
  } else {
    const std::string t = fake.transcript();
    EXPECT_TRUE(t.size() >= c.output.size() &&
                t.compare(t.size() - c.output.size(), c.output.size(), c.output) == 0)
        << "transcript: " << shown(t) << "\nexpected end: " << shown(c.output);
  }
  EXPECT_EQ(fake.error_text(), "");
  for (const auto& t : fake.transfers()) {
    EXPECT_FALSE(t.write) << "write of " << t.count << " sectors at " << t.first_sector;
  }
  EXPECT_TRUE(fake.image(0) == image) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(Volumes, HostileImage, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });


// Cluster bytes reach the screen through the text view, the dump and the
// manual mode's Disp; on a terminal none of them may pass a control byte
// (ESC, BEL, a lone CR-less byte) raw, not even one that follows a Shift-JIS
// lead byte, which the text view writes together with it.
TEST(HostileContent, ClusterBytesNeverDriveTheTerminal) {
  std::vector<uint8_t> text = text_bytes(1024);
  const std::string escapes = "\x82\x1b[2J\x07\x82\x7f\x1b]0;owned\x07";
  std::copy(escapes.begin(), escapes.end(), text.begin() + 10);
  std::copy(escapes.begin(), escapes.end(), text.begin() + 600);
  struct Run {
    const char* name;
    const char* keys;
  } runs[] = {
      {"head", "yn"},                         // the first look at the file
      {"boundary", "ymq" "n"},                // tail and head in the manual mode
      {"disp_print", "ymdpp " "q" "n"},       // Disp, the tail as text
      {"disp_dump", "ymdpd  " "q" "n"},       // Disp, the tail as a dump, paged
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    ImageBuilder b = small_volume();
    b.file("TEXT.TXT", text, {20, 21}, /*deleted=*/true);
    FakePlatform fake;
    ASSERT_EQ(fake.add_image(b.build()), 1);
    fake.set_console_terminal(true);
    fake.set_screen_terminal(true);
    fake.answer(run.keys);
    PlatformScope scope(fake);
    EXPECT_EQ(run_zelk(fake.drives(), {"TEXT.TXT"}, false), 0) << shown(fake.transcript());
    const std::string screen = fake.screen_text();
    for (size_t i = 0; i < screen.size(); ++i) {
      const auto ch = static_cast<unsigned char>(screen[i]);
      EXPECT_FALSE((ch < 0x20 && ch != '\r' && ch != '\n') || ch == 0x7F)
          << "byte " << int{ch} << " at " << i << " of " << shown(screen);
    }
  }
}

}  // namespace
}  // namespace zelk::test
