// Cards made with mkfs.fat and mtools, then formatted again with mkfs.fat
// (once with another cluster size):
// --lost finds the old folders by their clusters, lists them with their
// names, and copies them out with their bytes and times, the image
// untouched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;

struct FormatCase {
  const char* name;
  const char* mkfs;    // the card's mkfs.fat options
  uint32_t size_kib;
  const char* again;   // the options of the format by mistake
  bool fragmented;     // mtools cuts FRAG.JPG in two on this type
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) {
  return out << c.name;
}

const FormatCase kCases[] = {
    {"fat12", "-F 12", 1440, "-F 12", true},
    {"fat16", "-F 16 -s 4", 16384, "-F 16 -s 4", true},
    {"fat32", "-F 32 -s 1", 40960, "-F 32 -s 1", false},
    // The old folders lie off the new clusters: their "." slots give the
    // old geometry.
    {"fat16_clusters_of_1k_then_4k", "-F 16 -s 2", 16384, "-F 16 -s 8", true},
};

class LostAfterFormat : public ::testing::TestWithParam<FormatCase> {};

// The files of the card, by their path below the old root.
std::map<std::string, std::string> fill_card(const FatImage& image,
                                             bool& fragmented) {
  const uint32_t cluster = image.cluster_bytes();
  std::map<std::string, std::string> files;
  image.make_directory("::/DCIM");
  image.make_directory("::/DCIM/100CAM01");
  image.make_directory("::/Docs");
  image.make_directory("::/Docs/Sub folder");
  auto put = [&](const std::string& path, const std::string& bytes) {
    image.copy_in("::/" + path, bytes);
    files[path] = bytes;
  };
  put("DCIM/100CAM01/IMG_0001.JPG", random_bytes(3 * cluster + 17, 1));
  // A hole of one cluster before a live file: the next file goes into it
  // and on after the live one.
  image.copy_in("::/DCIM/100CAM01/HOLE.TMP", random_bytes(cluster, 2));
  put("DCIM/100CAM01/IMG_0002.JPG", random_bytes(2 * cluster + 5, 3));
  image.remove("::/DCIM/100CAM01/HOLE.TMP");
  put("DCIM/100CAM01/FRAG.JPG", random_bytes(4 * cluster + 100, 4));
  fragmented = image.clusters("::/DCIM/100CAM01/FRAG.JPG").size() >= 2 &&
               image.clusters("::/DCIM/100CAM01/FRAG.JPG")[1] !=
                   image.clusters("::/DCIM/100CAM01/FRAG.JPG")[0] + 1;
  put("DCIM/100CAM01/A long picture name.jpg", random_bytes(cluster / 2, 5));
  put("Docs/REPORT.TXT", text_bytes(2 * cluster + 3, 6));
  put("Docs/Sub folder/Notes of the meeting.txt", text_bytes(cluster + 9, 7));
  put("Docs/Sub folder/EMPTY.TXT", "");
  // More files than one cluster of the folder holds, copied by one mcopy:
  // mtools writes all their clusters before the folder's second cluster.
  image.make_directory("::/DCIM/101CAM02");
  TempDir many;
  std::string names;
  for (uint32_t n = 0; n < cluster / 32 + 8; ++n) {
    const std::string name = "P" + std::to_string(n) + ".JPG";
    const std::string bytes = random_bytes(cluster / 2 + n, 100 + n);
    write_file(many.file(name), bytes);
    files["DCIM/101CAM02/" + name] = bytes;
    names += " " + quote(many.file(name));
  }
  must_run("mcopy -i " + quote(image.path()) + names + " ::/DCIM/101CAM02/");
  // A short name in lower case: mtools marks it in the slot, no long name.
  put("Docs/readme.txt", text_bytes(100, 8));
  return files;
}

std::string lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The path below the top folder of LOST (DIRnnnnnnnn/...).
std::string below_top(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST_P(LostAfterFormat, ListsAndCopiesTheOldTree) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("card.img");
  must_run(std::string("mkfs.fat --invariant -i 12345678 ") + c.mkfs + " -C " +
           quote(path) + " " + std::to_string(c.size_kib) + " >/dev/null");
  const FatImage image = FatImage::open(path);
  bool fragmented = false;
  const std::map<std::string, std::string> files = fill_card(image, fragmented);
  EXPECT_EQ(fragmented, c.fragmented);
  must_run(std::string("mkfs.fat --invariant -i 12345678 ") + c.again + " " +
           quote(path) + " >/dev/null");
  ASSERT_FALSE(image.exists("::/DCIM"));
  const std::string before = image.snapshot();

  const CommandResult top = run_zelk({"--image", path, "--lost", "-q"});
  EXPECT_EQ(top.status, 0) << top.out << top.err;
  EXPECT_TRUE(shows(top, "\\100CAM01\n")) << top.out;
  EXPECT_FALSE(shows(top, "IMG_0001")) << top.out;
  const CommandResult all =
      run_zelk({"--image", path, "--lost", "-q", "--recursive"});
  EXPECT_EQ(all.status, 0) << all.err;
  for (const auto& [name, bytes] : files) {
    std::string shown = below_top(name);
    for (char& ch : shown) ch = ch == '/' ? '\\' : ch;
    // The listing shows short names in upper case.
    EXPECT_NE(lower(all.out).find(lower("\\" + shown + "\n")), std::string::npos)
        << shown << "\n" << all.out;
  }

  const CommandResult refused = run_zelk({"--image", path, "--lost"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zelk: --lost recovers only with --copy-to\n");

  const std::string out = dir.file("out");
  const CommandResult copy = run_zelk(
      {"--image", path, "--lost", "--copy-to=" + out, "--all=a", "--recursive"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_TRUE(shows(copy, "recovered " + std::to_string(files.size()) +
                              ", skipped 0\n"))
      << copy.out;
  std::map<std::string, std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(out + "/LOST")) {
    const std::string inside = fs::relative(entry.path(), out + "/LOST").string();
    if (entry.is_directory() && inside.find('/') != std::string::npos) {
      // A folder named by its entry has the entry's time.
      struct stat info {};
      ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mtime, kDefaultEpoch) << inside;
    }
    if (!entry.is_regular_file()) continue;
    const std::string relative =
        fs::relative(entry.path(), out + "/LOST").string();
    copied[below_top(relative)] = read_file(entry.path().string());
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, kDefaultEpoch) << relative;
  }
  ASSERT_EQ(copied.size(), files.size());
  for (const auto& [name, bytes] : files) {
    ASSERT_EQ(copied.count(below_top(name)), 1u) << name;
    EXPECT_TRUE(same_bytes(copied[below_top(name)], bytes)) << name;
  }
  EXPECT_TRUE(image.snapshot() == before) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(Cards, LostAfterFormat, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan finds folders no path reaches: a path or a pattern would be
// dropped without a word (a copy-out of 'A:\LOST\X\*.BIN' copied every
// top file), so only a drive is taken.
TEST(LostFolders, TakesADriveAndRefusesAPathOrAName) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  for (const char* drive : {"A:", "a:\\"}) {
    const CommandResult r = run_zelk({"--image", image.path(), "--lost", "-q", drive});
    EXPECT_EQ(r.status, 0) << drive << r.err;
  }
  const std::string refusal =
      "zelk: --lost takes a drive only (such as A:), not a path or a name\n";
  for (const char* path : {"A:\\LOST\\*.TXT", "*.BIN", "A:\\DIR"}) {
    CommandResult r = run_zelk({"--image", image.path(), "--lost", "-q", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, refusal) << path;
    r = run_zelk({"--image", image.path(), "--lost", "--all=a",
                  "--copy-to=" + dir.file("out"), path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, refusal) << path;
  }
}

// The --all mode chains the lost files, l too: a text file is no archive.
// (l was taken for a, and the text file copied as if it were one.)
TEST(LostFolders, TheLzhModeChainsArchivesOnly) {
  TempDir dir;
  const std::string path = dir.file("card.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 16 -C " + quote(path) +
           " 16384 >/dev/null");
  const FatImage image = FatImage::open(path);
  image.make_directory("::/DOCS");
  image.copy_in("::/DOCS/NOTES.TXT", text_bytes(3 * image.cluster_bytes(), 1));
  must_run("mkfs.fat --invariant -i 12345678 -F 16 " + quote(path) + " >/dev/null");
  const CommandResult r = run_zelk({"--image", path, "--lost", "--all=l",
                                    "--copy-to=" + dir.file("out")});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(shows(r, "\\NOTES.TXT: skipped, maybe not LZH file\n")) << r.out;
}

// Without a format: a root whose slots were wiped leaves its folders, FAT
// chains and all, to be found by --lost; the live tree is left out.
TEST(LostFolders, WipedRootLeavesItsFoldersToTheScan) {
  TempDir dir;
  const std::string path = dir.file("card.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 16 -s 4 -C " + quote(path) +
           " 16384 >/dev/null");
  const FatImage image = FatImage::open(path);
  image.make_directory("::/KEEP");
  image.copy_in("::/KEEP/LIVE.TXT", text_bytes(100, 1));
  image.make_directory("::/GONE");
  image.make_directory("::/GONE/INNER");
  const std::string bytes = random_bytes(3 * image.cluster_bytes() + 1, 2);
  image.copy_in("::/GONE/INNER/PHOTO.JPG", bytes);
  // GONE's slot in the root zeroed, as damage would leave it; its FAT
  // chains stay.
  const std::string slot("GONE       \x10", 12);
  const size_t at = image.snapshot().find(slot);
  ASSERT_NE(at, std::string::npos);
  patch_file(path, at, std::string(32, '\0'));
  ASSERT_FALSE(image.exists("::/GONE"));

  const CommandResult r =
      run_zelk({"--image", path, "--lost", "-q", "--recursive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(shows(r, "\\INNER\\PHOTO.JPG\n")) << r.out;
  EXPECT_FALSE(shows(r, "LIVE.TXT")) << r.out;
  // With the FAT, the photo's three later clusters are not read.
  const std::string boot = read_file(path).substr(0, 512);
  auto field = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(boot[at + k]);
    return v;
  };
  const uint32_t sectors = field(19, 2) != 0 ? field(19, 2) : field(32, 4);
  const uint32_t data = field(14, 2) + field(16, 1) * field(22, 2) + field(17, 2) * 32 / 512;
  const uint32_t clusters = (sectors - data) / field(13, 1);
  EXPECT_TRUE(shows(r, " found in " + std::to_string(clusters - 3) + " clusters\n")) << r.out;
  const std::string out = dir.file("out");
  const CommandResult copy = run_zelk(
      {"--image", path, "--lost", "--copy-to=" + out, "--all=a", "--recursive"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.path().filename() != "PHOTO.JPG") continue;
    found = true;
    EXPECT_TRUE(same_bytes(read_file(entry.path().string()), bytes));
    EXPECT_EQ(entry.path().parent_path().filename(), "INNER");
  }
  EXPECT_TRUE(found) << copy.out;
}

// A link in DIR where LOST should be is never gone through: the folder is
// made beside it, numbered.
TEST(LostFolders, ALinkWhereLostShouldBeGetsANumberedFolderBesideIt) {
  TempDir dir;
  const std::string path = dir.file("card.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 16 -s 4 -C " + quote(path) +
           " 16384 >/dev/null");
  const FatImage image = FatImage::open(path);
  image.make_directory("::/GONE");
  const std::string bytes = random_bytes(2 * image.cluster_bytes() + 1, 3);
  image.copy_in("::/GONE/PHOTO.JPG", bytes);
  const size_t at = image.snapshot().find(std::string("GONE       \x10", 12));
  ASSERT_NE(at, std::string::npos);
  patch_file(path, at, std::string(32, '\0'));
  const std::string out = dir.file("out");
  const std::string elsewhere = dir.file("elsewhere");
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, out + "/LOST");
  const CommandResult copy = run_zelk(
      {"--image", path, "--lost", "--copy-to=" + out, "--all=a", "--recursive"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(out + "/LOST"));
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(out + "/LOST (1)")) {
    if (entry.path().filename() != "PHOTO.JPG") continue;
    found = true;
    EXPECT_TRUE(same_bytes(read_file(entry.path().string()), bytes));
  }
  EXPECT_TRUE(found) << copy.out;
}

}  // namespace
}  // namespace zelk::e2e
