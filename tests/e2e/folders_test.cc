// Deleted folders and whole trees with the real binary: trees written file
// by file with mtools and deleted with mdeltree, listed with -q --recursive,
// brought back by the dialog and by --all, then read back through mtools
// byte for byte and judged by fsck.fat -n.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <sstream>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

struct Original {
  std::string short_path;  // "::/DOCS/SUB/F100.TXT"
  std::string long_path;   // as written; the same when it has no long name
  std::string bytes;
};

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path.substr(3));
  for (std::string part; std::getline(in, part, '/');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool same_but_first(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t k = 1; k < a.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(a[k])) !=
        std::toupper(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return true;
}

// Whether a path mtools lists now names the original: every component the
// same but for its first character, which the recovery chose.
bool names(const std::string& listed, const Original& original) {
  const std::vector<std::string> got = components(listed);
  for (const std::string* want : {&original.short_path, &original.long_path}) {
    const std::vector<std::string> parts = components(*want);
    if (parts.size() != got.size()) continue;
    bool all = true;
    for (size_t k = 0; k < parts.size() && all; ++k) {
      all = same_but_first(got[k], parts[k]);
    }
    if (all) return true;
  }
  return false;
}

class Tree {
 public:
  explicit Tree(const FatImage& image) : image_(image) {}

  void folder(const std::string& path) { image_.make_directory(path); }
  void file(const std::string& path, const std::string& bytes) {
    image_.copy_in(path, bytes);
    std::string short_path = path;
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return c == ' ' || std::islower(c); })) {
      short_path = must_run("mshortname -i " + quote(image_.path()) + " " +
                            quote(path));
      short_path.erase(short_path.find_last_not_of("\n") + 1);
    }
    files_.push_back({short_path, path, bytes});
  }
  // Bytes of 1 to 3 clusters, different per n.
  std::string bytes(uint32_t n) const {
    const uint32_t cluster = image_.cluster_bytes();
    return text_bytes((n % 3) * cluster + 1 + (n * 53) % (cluster - 1), n);
  }

  const std::vector<Original>& files() const { return files_; }

  // Every original is back, read byte for byte under the name mtools now
  // lists for it.
  void expect_all_back() const {
    const std::string listing =
        must_run("mdir -/ -b -i " + quote(image_.path()) + " ::/");
    std::vector<std::string> listed;
    std::stringstream in(listing);
    for (std::string line; std::getline(in, line);) listed.push_back(line);
    for (const Original& original : files_) {
      std::vector<std::string> hits;
      for (const std::string& path : listed) {
        if (names(path, original)) hits.push_back(path);
      }
      ASSERT_EQ(hits.size(), 1u) << original.long_path << " in\n" << listing;
      EXPECT_TRUE(image_.read_back(hits[0]) == original.bytes) << hits[0];
    }
    CommandResult fsck = image_.check();
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }

 private:
  const FatImage& image_;
  std::vector<Original> files_;
};

struct Geometry {
  const char* name;
  std::function<FatImage(const TempDir&)> make;
};

void PrintTo(const Geometry& geometry, std::ostream* out) {
  *out << geometry.name;
}

// More than 65,536 clusters: a deleted entry's high word of 0 may be one
// the Windows driver cleared.
FatImage fat32(const TempDir& dir) {
  const std::string path = dir.file("fat32.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 -C " + quote(path) +
           " 40000 >/dev/null");
  return FatImage::open(path);
}

const Geometry kGeometries[] = {
    {"fat12", [](const TempDir& d) { return FatImage::floppy(d, "f.img"); }},
    {"fat16",
     [](const TempDir& d) { return FatImage::fat16(d, "f.img", 16384); }},
    {"fat32", fat32},
};

// \DOCS of three clusters with the files' clusters between them, long
// names, and \DOCS\SUB of two clusters (between those of DOCS) holding
// \DOCS\SUB\INNER; a live file written after them; then mdeltree.
void write_and_delete_tree(const FatImage& image, Tree& tree) {
  const uint32_t slots = image.cluster_bytes() / 32;
  uint32_t n = 0;
  tree.folder("::/DOCS");
  // Fills the first cluster with its "." and "..".
  for (uint32_t i = 0; i + 2 < slots; ++i, ++n) {
    tree.file("::/DOCS/D" + std::to_string(100 + n) + ".TXT", tree.bytes(n));
  }
  tree.file("::/DOCS/A long name.txt", tree.bytes(n++));
  tree.file("::/DOCS/Another long name.txt", tree.bytes(n++));
  tree.folder("::/DOCS/SUB");
  for (uint32_t i = 0; i < slots + 2; ++i, ++n) {
    tree.file("::/DOCS/SUB/S" + std::to_string(100 + n) + ".TXT",
              tree.bytes(n));
  }
  tree.folder("::/DOCS/SUB/INNER");
  for (uint32_t i = 0; i < 3; ++i, ++n) {
    tree.file("::/DOCS/SUB/INNER/I" + std::to_string(100 + n) + ".TXT",
              tree.bytes(n));
  }
  for (uint32_t i = 0; i < slots; ++i, ++n) {
    tree.file("::/DOCS/E" + std::to_string(100 + n) + ".TXT", tree.bytes(n));
  }
  image.copy_in("::/KEEP.TXT", text_bytes(3000, 99));
  ASSERT_EQ(image.clusters("::/DOCS").size(), 3u);
  ASSERT_EQ(image.clusters("::/DOCS/SUB").size(), 2u);
  image.remove_tree("::/DOCS");
}

class DeletedTree : public ::testing::TestWithParam<Geometry> {};

TEST_P(DeletedTree, ListedWholeWithPathsAndNothingWritten) {
  TempDir dir;
  FatImage image = GetParam().make(dir);
  Tree tree(image);
  write_and_delete_tree(image, tree);
  const std::string before = image.snapshot();

  CommandResult r = run_zelk({"--image", image.path(), "-q", "--recursive"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Every file, and DOCS, SUB and INNER themselves.
  EXPECT_EQ(lines.size(), tree.files().size() + 3) << r.out;
  // Each component by its long name when it has one, else by its short
  // name with its lost first byte.
  for (const Original& original : tree.files()) {
    std::string shown = "A:";
    const std::vector<std::string> short_parts =
        components(original.short_path);
    const std::vector<std::string> long_parts = components(original.long_path);
    for (size_t k = 0; k < short_parts.size(); ++k) {
      shown += long_parts[k] != short_parts[k]
                   ? "\\" + long_parts[k]
                   : "\\?" + short_parts[k].substr(1);
    }
    EXPECT_NE(r.out.find("  " + shown + "\n"), std::string::npos)
        << shown << " in\n" << r.out;
  }
  EXPECT_NE(r.out.find("  A:\\?OCS\\?UB\\?NNER\n"), std::string::npos);
  EXPECT_EQ(image.snapshot(), before);
}

TEST_P(DeletedTree, AllBringsBackEveryFileWithNothingRead) {
  TempDir dir;
  FatImage image = GetParam().make(dir);
  Tree tree(image);
  write_and_delete_tree(image, tree);
  const std::string keep = image.read_back("::/KEEP.TXT");

  CommandResult r = run_shell(quote(ZELK_BINARY) + " --image " +
                              quote(image.path()) +
                              " --all=t --recursive 'A:\\*.*' </dev/null");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string tally = "recovered " +
                            std::to_string(tree.files().size() + 3) +
                            ", skipped 0\n";
  ASSERT_GE(r.out.size(), tally.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tally.size()), tally) << r.out;
  EXPECT_EQ(r.err.find("end of input"), std::string::npos) << r.err;
  // The progress line, on standard error when there is no terminal.
  EXPECT_NE(r.err.find("A:\\_OCS\\_UB\\?NNER"), std::string::npos) << r.err;
  tree.expect_all_back();
  // The long names come back with their slots, their short names' first
  // bytes from the slots' checksum.
  for (const char* name : {"A long name.txt", "Another long name.txt"}) {
    EXPECT_TRUE(image.exists(std::string("::/_OCS/") + name)) << name;
  }
  EXPECT_EQ(image.read_back("::/KEEP.TXT"), keep);
}

INSTANTIATE_TEST_SUITE_P(Geometries, DeletedTree,
                         ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return info.param.name; });

// The dialog: the folder's entries as its first look, the number of
// clusters found, and the folder restored before the entries below it.
TEST(DeletedFolderDialog, FolderRestoredFirstThenItsMatchingFiles) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  Tree tree(image);
  tree.folder("::/OLD");
  const std::string one = text_bytes(300, 1);
  const std::string three = text_bytes(1400, 2);
  image.copy_in("::/OLD/ONE.TXT", one);
  image.copy_in("::/OLD/THREE.TXT", three);
  image.copy_in("::/OLD/PIC.BIN", random_bytes(200, 3));
  image.remove_tree("::/OLD");

  // The folder: y, its first letter (the pattern gives none), y; then
  // ONE.TXT: y O y; THREE.TXT: y T and the text mode.
  CommandResult r = run_zelk(
      {"--image", image.path(), "--recursive", "A:\\*.TXT"}, "yOyyOyyTt");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = strip_escapes(r.out);
  EXPECT_NE(out.find("--0002H, folder of 1 cluster (Yes/Manual/No/Quit)? >"),
            std::string::npos)
      << out;
  EXPECT_NE(r.err.find("  ?NE.TXT\r\n  ?HREE.TXT\r\n  ?IC.BIN\r\n"),
            std::string::npos)
      << r.err;
  // The folder is offered before the files it holds.
  EXPECT_LT(out.find("?LD "), out.find("?NE.TXT "));
  EXPECT_EQ(image.read_back("::/OLD/ONE.TXT"), one);
  EXPECT_EQ(image.read_back("::/OLD/THREE.TXT"), three);
  EXPECT_FALSE(image.exists("::/OLD/PIC.BIN"));
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// A manual chain with -f past the folder's clusters: the folder keeps its
// size of 0 and its hidden attribute.
TEST(DeletedFolderDialog, ManualChainKeepsSizeZeroAndAttribute) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  image.make_directory("::/OLD");
  image.copy_in("::/OLD/ONE.TXT", text_bytes(300, 1));
  must_run("mattrib -i " + quote(image.path()) + " +h ::/OLD");
  image.remove_tree("::/OLD");

  CommandResult r =
      run_zelk({"--image", image.path(), "-f", "A:\\OLD"}, "ymqy");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(strip_escapes(r.out).find("done.\n"), std::string::npos) << r.out;
  EXPECT_EQ(image.attributes("::/OLD"), "----h-");
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// Bytes of the image at a cluster.
std::string cluster_bytes_at(const FatImage& image, uint16_t cluster) {
  return image.snapshot().substr(image.cluster_offset(cluster),
                                 image.cluster_bytes());
}

// Entry n of both FAT copies of a floppy made by FatImage::floppy.
void set_fat12_entry(const FatImage& image, uint16_t n, uint16_t value) {
  const std::string boot = image.snapshot().substr(0, 512);
  const uint32_t fat_bytes =
      (static_cast<uint8_t>(boot[22]) | static_cast<uint8_t>(boot[23]) << 8) *
      512u;
  for (uint32_t copy = 0; copy < 2; ++copy) {
    const uint64_t at = image.fat_offset() + copy * fat_bytes + n * 3u / 2;
    const std::string old = image.snapshot().substr(at, 2);
    uint16_t pair = static_cast<uint16_t>(static_cast<uint8_t>(old[0]) |
                                          static_cast<uint8_t>(old[1]) << 8);
    pair = n % 2 == 0
               ? static_cast<uint16_t>((pair & 0xF000) | value)
               : static_cast<uint16_t>((pair & 0x000F) | value << 4);
    patch_file(image.path(), at,
               std::string{static_cast<char>(pair & 0xFF),
                           static_cast<char>(pair >> 8)});
  }
}

// The folder's second cluster now belongs to a live file that holds a copy
// of those very slots: the chain stops before it, the loss is reported, and
// nothing of it or after it is read as the folder's.
TEST(DeletedFolderChain, ClusterReusedByAnotherFileEndsTheChain) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  Tree tree(image);
  // FOREIGN goes here, not into the deleted folder's root slot.
  image.make_directory("::/LIVE");
  tree.folder("::/DOCS");
  for (uint32_t n = 0; n < 40; ++n) {
    tree.file("::/DOCS/F" + std::to_string(100 + n) + ".TXT", tree.bytes(n));
  }
  const std::vector<uint16_t> folder = image.clusters("::/DOCS");
  ASSERT_EQ(folder.size(), 3u);
  const std::string look_alike = cluster_bytes_at(image, folder[1]);
  image.remove_tree("::/DOCS");
  // Every free cluster before the folder's second held in use for a
  // moment, so that FOREIGN takes the second and nothing else moves.
  for (uint16_t c = folder[0]; c < folder[1]; ++c) set_fat12_entry(image, c, 0xFFF);
  image.copy_in("::/LIVE/FOREIGN.BIN", look_alike);
  ASSERT_EQ(image.clusters("::/LIVE/FOREIGN.BIN"),
            std::vector<uint16_t>{folder[1]});
  for (uint16_t c = folder[0]; c < folder[1]; ++c) set_fat12_entry(image, c, 0);

  const std::string note =
      "A:\\?OCS\\: the folder's chain stops at cluster " +
      std::string(1, "0123456789ABCDEF"[(folder[1] >> 12) & 15]) +
      std::string(1, "0123456789ABCDEF"[(folder[1] >> 8) & 15]) +
      std::string(1, "0123456789ABCDEF"[(folder[1] >> 4) & 15]) +
      std::string(1, "0123456789ABCDEF"[folder[1] & 15]) +
      "H, which another file uses: any entries after it are lost\n";
  CommandResult listing =
      run_zelk({"--image", image.path(), "-q", "--recursive"});
  EXPECT_NE(listing.out.find(note), std::string::npos) << listing.out;
  // The first cluster holds "." , ".." and 14 entries.
  EXPECT_NE(listing.out.find("\\?113.TXT\n"), std::string::npos);
  EXPECT_EQ(listing.out.find("\\?114.TXT\n"), std::string::npos)
      << listing.out;

  CommandResult r = run_zelk(
      {"--image", image.path(), "--all=t", "--recursive", "A:\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recovered 15, skipped 0\n"), std::string::npos)
      << r.out;
  for (uint32_t n = 0; n < 14; ++n) {
    const Original& original = tree.files()[n];
    EXPECT_EQ(image.read_back("::/_OCS/_" + original.short_path.substr(9)),
              original.bytes)
        << original.short_path;
  }
  EXPECT_FALSE(image.exists("::/_OCS/_114.TXT"));
  EXPECT_EQ(image.read_back("::/LIVE/FOREIGN.BIN"), look_alike);
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// A full folder followed by a live file whose cluster looks like directory
// slots of another folder: its names never become the folder's.
TEST(DeletedFolderChain, LiveClusterThatLooksLikeSlotsIsNotTaken) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  image.make_directory("::/GHOST");
  for (uint32_t n = 0; n < 20; ++n) {
    image.copy_in("::/GHOST/G" + std::to_string(100 + n) + ".TXT", "g");
  }
  const std::string slots = cluster_bytes_at(image, image.clusters("::/GHOST")[1]);
  image.remove_tree("::/GHOST");
  Tree tree(image);
  tree.folder("::/DOCS");
  // "." and ".." and 14 files fill the folder's one cluster exactly.
  for (uint32_t n = 0; n < 14; ++n) {
    tree.file("::/DOCS/F" + std::to_string(100 + n) + ".TXT", tree.bytes(n));
  }
  image.copy_in("::/LIVE.BIN", slots);
  image.remove_tree("::/DOCS");

  CommandResult r = run_zelk(
      {"--image", image.path(), "--all=t", "--recursive", "A:\\DOCS"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recovered 1, skipped 0\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(image.clusters("::/DOCS").size(), 1u);
  const std::string listing =
      must_run("mdir -/ -b -a -i " + quote(image.path()) + " ::/");
  EXPECT_EQ(listing.find("G1"), std::string::npos) << listing;
  EXPECT_EQ(image.read_back("::/LIVE.BIN"), slots);
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// --all: a file whose mode fails is skipped with its reason and nothing
// written for it; the first letters come from the pattern, else from "_"
// and the digits, never making a name the directory has.
TEST(AllEntries, FailedModeSkipsTheFileAndEndsWithStatus4) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  const std::string a = text_bytes(100, 1);
  const std::string b = text_bytes(200, 2);
  const std::string big = text_bytes(1500, 3);
  image.copy_in("::/A1.TXT", a);
  image.copy_in("::/B1.TXT", b);
  image.copy_in("::/BIG.TXT", big);
  image.copy_in("::/_1.TXT", "live");
  image.remove("::/A1.TXT");
  image.remove("::/B1.TXT");
  image.remove("::/BIG.TXT");

  CommandResult r =
      run_zelk({"--image", image.path(), "--all=l", "A:\\*.TXT"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.out,
            "zelk: the first character of the pattern, *, is a wildcard: "
            "names without a long name get the letter of the names beside "
            "them, else _ or a digit\n"
            "A:\\01.TXT: done.\n"
            "A:\\11.TXT: done.\n"
            "A:\\?IG.TXT: skipped, maybe not LZH file\n"
            "recovered 2, skipped 1\n");
  EXPECT_EQ(image.read_back("::/01.TXT"), a);
  EXPECT_EQ(image.read_back("::/11.TXT"), b);
  EXPECT_FALSE(image.exists("::/_IG.TXT"));
  CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

  // The skipped file is still there to recover, and the pattern's letter
  // is used when it gives one.
  CommandResult again =
      run_zelk({"--image", image.path(), "--all=t", "A:\\BIG.TXT"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "A:\\BIG.TXT: done.\nrecovered 1, skipped 0\n");
  EXPECT_EQ(image.read_back("::/BIG.TXT"), big);
}

// The walks stop 64 levels down: the folders left unentered are named and
// the status says the job is not whole.
TEST(DeepTree, FoldersBelowTheDepthAreNamedAndTheStatusIsFour) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  std::string path;
  for (int level = 0; level < 66; ++level) {
    path += "/D";
    image.make_directory("::" + path);
  }
  image.copy_in("::" + path + "/F.TXT", "deep");
  image.remove("::" + path + "/F.TXT");
  std::string deepest = "A:";
  for (int level = 0; level < 65; ++level) deepest += "\\D";
  const std::string note = deepest + "\\: deeper than 64 levels; not entered\n";
  CommandResult listed =
      run_zelk({"--image", image.path(), "-q", "--recursive"});
  EXPECT_EQ(listed.status, 4) << listed.out;
  EXPECT_NE(listed.out.find(note), std::string::npos) << listed.out;
  CommandResult all = run_zelk(
      {"--image", image.path(), "--recursive", "--all=a", "A:\\*.TXT"});
  EXPECT_EQ(all.status, 4) << all.out;
  EXPECT_NE(all.out.find(note), std::string::npos) << all.out;
}

}  // namespace
}  // namespace zelk::e2e
