// Whole trees copied out with the real binary: trees written file by file
// with mtools and deleted with mdeltree, brought back by --copy-to with
// --recursive and --all into a folder that must equal, byte for byte, the
// folder the tree was made from, the image untouched; long names in the
// tree's paths; a kill while a file is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;

// A tree made twice: on the volume through mtools and below a folder of
// the host (expected) with what a copy-out must bring back of it.
class SourceTree {
 public:
  SourceTree(const FatImage& image, std::string expected)
      : image_(image), expected_(std::move(expected)) {
    fs::create_directories(expected_);
  }
  // dos_path "::/A/B"; deleted: it is to come back, so it is made below
  // expected too.
  void folder(const std::string& dos_path, bool deleted) {
    image_.make_directory(dos_path);
    if (deleted) fs::create_directories(host(dos_path));
  }
  void file(const std::string& dos_path, const std::string& bytes,
            bool deleted) {
    image_.copy_in(dos_path, bytes);
    if (!deleted) return;
    fs::create_directories(fs::path(host(dos_path)).parent_path());
    write_file(host(dos_path), bytes);
    ++deleted_files_;
  }
  std::string host(const std::string& dos_path) const {
    return expected_ + "/" + dos_path.substr(3);
  }
  const std::string& expected() const { return expected_; }
  int deleted_files() const { return deleted_files_; }

 private:
  const FatImage& image_;
  std::string expected_;
  int deleted_files_ = 0;
};

// Text of 1 to 3 clusters, different per n.
std::string text_of(const FatImage& image, uint32_t n) {
  const uint32_t cluster = image.cluster_bytes();
  return text_bytes((n % 3) * cluster + 1 + (n * 53) % (cluster - 1), n);
}

// "Docs folder" of several clusters with its files' clusters between them,
// "Docs folder/Sub folder" inside it, both deleted whole; "Live stuff", a
// live folder with one deleted file and one kept; "Untouched", a live
// folder with nothing deleted, which must not appear in DIR. Returns the
// number of entries the batch recovers.
int write_and_delete(const FatImage& image, SourceTree& tree) {
  uint32_t n = 0;
  tree.folder("::/Docs folder", true);
  for (; n < 12; ++n) {
    tree.file("::/Docs folder/Report number " + std::to_string(n) + ".txt",
              text_of(image, n), true);
  }
  tree.folder("::/Docs folder/Sub folder", true);
  for (uint32_t k = 0; k < 8; ++k, ++n) {
    tree.file("::/Docs folder/Sub folder/Inner file " + std::to_string(k) +
                  ".txt",
              text_of(image, n), true);
  }
  for (uint32_t k = 0; k < 6; ++k, ++n) {
    tree.file("::/Docs folder/Later file " + std::to_string(k) + ".txt",
              text_of(image, n), true);
  }
  tree.folder("::/Live stuff", false);
  tree.file("::/Live stuff/Kept file.txt", text_of(image, n++), false);
  tree.file("::/Live stuff/Gone file.txt", text_of(image, n++), true);
  tree.folder("::/Untouched", false);
  tree.file("::/Untouched/Still here.txt", text_of(image, n++), false);
  image.remove_tree("::/Docs folder");
  image.remove("::/Live stuff/Gone file.txt");
  // The files and the two folders.
  return tree.deleted_files() + 2;
}

struct Volume {
  const char* name;
  std::function<FatImage(const TempDir&)> make;
};

void PrintTo(const Volume& volume, std::ostream* out) { *out << volume.name; }

// 512-byte clusters, so that the folders take several.
const Volume kVolumes[] = {
    {"fat16",
     [](const TempDir& d) {
       const std::string path = d.file("fat16.img");
       must_run("mkfs.fat --invariant -i 12345678 -F 16 -s 1 -C " +
                quote(path) + " 16384 >/dev/null");
       return FatImage::open(path);
     }},
    {"fat32",
     [](const TempDir& d) {
       const std::string path = d.file("fat32.img");
       must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 -C " +
                quote(path) + " 40000 >/dev/null");
       return FatImage::open(path);
     }},
};

std::string batch_command(const FatImage& image, const std::string& out) {
  return quote(ZELK_BINARY) + " --image " + quote(image.path()) +
         " --copy-to=" + quote(out) + " --recursive --all=t 'A:\\*.*' </dev/null";
}

class TreeCopy : public ::testing::TestWithParam<Volume> {};

TEST_P(TreeCopy, FolderEqualsTheSourceTreeAndImageUnchanged) {
  TempDir dir;
  FatImage image = GetParam().make(dir);
  SourceTree tree(image, dir.file("expected"));
  const int entries = write_and_delete(image, tree);
  ASSERT_GT(image.clusters("::/Live stuff").size(), 0u);
  const std::string before = image.snapshot();

  const std::string out = dir.file("out");
  CommandResult r = run_shell(batch_command(image, out));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string tally =
      "recovered " + std::to_string(entries) + ", skipped 0\n";
  ASSERT_GE(r.out.size(), tally.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tally.size()), tally) << r.out;
  EXPECT_NE(r.out.find("A:\\Docs folder\\Sub folder\\Inner file 3.txt: done. "
                       "copied to " + out + "/Docs folder/Sub folder/Inner "
                       "file 3.txt\n"),
            std::string::npos)
      << r.out;
  CommandResult diff = run_shell("diff -r " + quote(tree.expected()) + " " +
                                 quote(out));
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
  struct stat info {};
  ASSERT_EQ(stat((out + "/Docs folder/Report number 4.txt").c_str(), &info),
            0);
  EXPECT_EQ(info.st_mtime, kDefaultEpoch);
}

// Each folder the copy-out makes gets its entry's modified time once its
// files are in it, deepest first: a deleted one, an empty one, a live one
// this run made. One whose entry holds no date keeps the time it was
// made; DIR and a folder there before the run keep their own (the files
// linked into it give it the run's time).
TEST_P(TreeCopy, FoldersGetTheirEntriesTimes) {
  TempDir dir;
  FatImage image = GetParam().make(dir);
  constexpr long kMadeNow = -1;
  struct Folder {
    const char* path;  // below "::/" and below DIR
    long epoch;        // given by mtools (even: FAT keeps 2 s)
    long expected;     // in DIR
  };
  const Folder kFolders[] = {
      {"Old tree", 946684800, 946684800},
      {"Old tree/Sub one", 1000000000, 1000000000},
      {"Old tree/Sub one/Deep", 1100000000, 1100000000},
      {"Old tree/Empty sub", 1200000000, 1200000000},
      {"Live", 1300000000, 1300000000},
      {"Live/Gone sub", 1400000000, 1400000000},
      {"Was there", 1500000000, kMadeNow},
      {"No date", 1600000000, kMadeNow},
  };
  for (const Folder& folder : kFolders) {
    image.make_directory(std::string("::/") + folder.path, folder.epoch);
    if (std::string(folder.path) != "Old tree/Empty sub") {
      image.copy_in(std::string("::/") + folder.path + "/gone.txt",
                    text_bytes(700, static_cast<uint32_t>(folder.epoch)));
    }
  }
  image.copy_in("::/Live/kept.txt", text_bytes(100, 1));
  image.remove_tree("::/Old tree");
  image.remove_tree("::/Live/Gone sub");
  image.remove_tree("::/No date");
  image.remove("::/Live/gone.txt");
  image.remove("::/Was there/gone.txt");
  // No date in the deleted entry of "No date" (short name NODATE~1).
  std::string bytes = image.snapshot();
  const std::string name = std::string("ODATE~1   ") + '\x10';
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(name, at + 1), std::string::npos);
  bytes[at - 1 + 24] = bytes[at - 1 + 25] = '\0';
  write_file(image.path(), bytes);

  const std::string out = dir.file("out");
  fs::create_directories(out + "/Was there");
  const std::time_t start = std::time(nullptr);
  CommandResult r = run_zelk({"--image", image.path(), "--copy-to=" + out,
                              "--recursive", "--all=a", "A:\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recovered 13, skipped 0\n"), std::string::npos)
      << r.out;
  auto expect_time = [](const std::string& path, long expected,
                        std::time_t run_start) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    if (expected == kMadeNow) {
      // The clock of the file system may lag a little.
      EXPECT_GE(info.st_mtime, run_start - 2) << path;
    } else {
      EXPECT_EQ(info.st_mtime, expected) << path;
    }
  };
  for (const Folder& folder : kFolders) {
    expect_time(out + "/" + folder.path, folder.expected, start);
  }
  expect_time(out, kMadeNow, start);
}

INSTANTIATE_TEST_SUITE_P(Volumes, TreeCopy, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return info.param.name; });

// The dialog: the folder restored first becomes a folder of DIR, and the
// files accepted below it go into it; a declined file is not written; the
// folder gets its entry's time.
TEST(TreeCopyDialog, AcceptedFilesGoIntoTheRestoredFolder) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  image.make_directory("::/Old stuff");
  const std::string one = text_bytes(300, 1);
  const std::string two = text_bytes(1400, 2);
  image.copy_in("::/Old stuff/Short one.txt", one);
  image.copy_in("::/Old stuff/Long two.txt", two);
  image.copy_in("::/Old stuff/Declined.txt", text_bytes(200, 3));
  image.remove_tree("::/Old stuff");
  const std::string before = image.snapshot();

  // The folder: y, y; Short one.txt: y, y; Long two.txt: y, t;
  // Declined.txt: n.
  const std::string out = dir.file("out");
  CommandResult r = run_zelk({"--image", image.path(), "--copy-to=" + out,
                              "--recursive", "A:\\*.txt"},
                             "yyyyytn");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done. copied to " + out + "/Old stuff\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(out + "/Old stuff/Short one.txt"), one);
  EXPECT_EQ(read_file(out + "/Old stuff/Long two.txt"), two);
  EXPECT_FALSE(fs::exists(out + "/Old stuff/Declined.txt"));
  // Its entry's time, given once the files the dialog copied are in it.
  struct stat info {};
  ASSERT_EQ(stat((out + "/Old stuff").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, kDefaultEpoch);
  // The folder's first look names its entries by their long names.
  EXPECT_NE(r.err.find("  Short one.txt\r\n  Long two.txt\r\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

// A link in DIR where a live folder's counterpart should be is never gone
// through: the folder is made beside it, numbered.
TEST(TreeCopyNames, ALinkWhereAFolderShouldBeGetsANumberedFolderBesideIt) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  image.make_directory("::/CRON.D");
  const std::string job = text_bytes(300, 1);
  image.copy_in("::/CRON.D/JOB.TXT", job);
  image.remove("::/CRON.D/JOB.TXT");
  const std::string out = dir.file("out");
  const std::string elsewhere = dir.file("elsewhere");
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, out + "/CRON.D");
  CommandResult r = run_zelk({"--image", image.path(), "--copy-to=" + out,
                              "--recursive", "--all=a", "A:\\*.TXT"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_file(out + "/CRON (1).D/_OB.TXT"), job);
  EXPECT_TRUE(fs::is_symlink(out + "/CRON.D"));
}

// Names longer than Linux allows are cut before the extension, at a whole
// UTF-8 character, numbered within the limit, and the batch goes on.
TEST(TreeCopyNames, ANameLongerThanLinuxAllowsIsShortened) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "\xE8\xA1\xA8";  // 255 bytes and more
  const std::string name = cjk + ".txt";
  const std::string text = text_bytes(300, 2);
  image.copy_in("::/" + name, text);
  image.copy_in("::/OTHER.TXT", text_bytes(100, 3));
  image.remove("::/" + name);
  image.remove("::/OTHER.TXT");
  const std::string out = dir.file("out");
  CommandResult r = run_zelk(
      {"--image", image.path(), "--copy-to=" + out, "--all=a", "A:\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("bytes is longer than Linux allows; it is shortened"),
            std::string::npos)
      << r.out;
  const std::string cut = cjk.substr(0, 249) + ".txt";  // 83 characters
  EXPECT_EQ(read_file(out + "/" + cut), text);
  EXPECT_EQ(read_file(out + "/_THER.TXT"), text_bytes(100, 3));
}

// A failed write names the file by its long name in the locale's UTF-8,
// not as Shift-JIS read from those bytes. A file size limit stands in for
// a full disk.
TEST(TreeCopyNames, AFailedWriteNamesTheFileInTheLocalesCharset) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  const std::string name = "\xC3\x89t\xC3\xA9 report.txt";  // Été report
  image.copy_in("::/" + name, text_bytes(5000, 1));
  image.remove("::/" + name);
  const std::string out = dir.file("out");
  CommandResult r = run_shell(
      "trap '' XFSZ; ulimit -f 2; LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
      quote(ZELK_BINARY) + " --image " + quote(image.path()) +
      " --copy-to=" + quote(out) + " --all=a 'A:\\*.*' 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("zelk: " + out + "/" + name +
                       ": File too large; the partial file is removed\n"),
            std::string::npos)
      << r.out;
}

// 21 folders of 211-byte names: deeper than PATH_MAX allows a path to be,
// which a copy-out that opens each folder from its parent does not mind.
TEST(TreeCopyNames, ATreeDeeperThanPathMaxIsCopied) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "f.img");
  std::string path;
  for (int level = 1; level <= 21; ++level) {
    path += "/" + std::string(10, 'F') + std::string(200, 'o') +
            std::to_string(level % 10);
    image.make_directory("::" + path);
  }
  image.copy_in("::" + path + "/LAST.TXT", "deep");
  image.remove("::" + path + "/LAST.TXT");
  ASSERT_GT(path.size(), 4096u);
  const std::string out = dir.file("out");
  CommandResult r = run_zelk({"--image", image.path(), "--copy-to=" + out,
                              "--recursive", "--all=a", "A:\\*.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("recovered 1, skipped 0\n"), std::string::npos);
  CommandResult found =
      run_shell("find " + quote(out) + " -name _AST.TXT | wc -l");
  EXPECT_EQ(found.out, "1\n");
}

// A file of that name in a live folder's counterpart in DIR, left by an
// earlier run: the folder is used again, the file kept, the new one
// numbered.
TEST(TreeCopyNames, NameTakenInsideASubfolderGetsANumber) {
  TempDir dir;
  FatImage image = kVolumes[0].make(dir);
  image.make_directory("::/Live stuff");
  const std::string gone = text_of(image, 1);
  image.copy_in("::/Live stuff/Gone file.txt", gone);
  image.remove("::/Live stuff/Gone file.txt");
  const std::string out = dir.file("out");
  fs::create_directories(out + "/Live stuff");
  write_file(out + "/Live stuff/Gone file.txt", "kept");

  CommandResult r = run_shell(batch_command(image, out));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(out + "/Live stuff/Gone file.txt"), "kept");
  EXPECT_EQ(read_file(out + "/Live stuff/Gone file (1).txt"), gone);
  EXPECT_FALSE(fs::exists(out + "/Live stuff (1)"));
}

// The paths of the listing and of the batch by long names, as the
// listing's long-name column shows them in each locale.
TEST(TreePaths, LongNamesInEachLocale) {
  TempDir dir;
  FatImage image = kVolumes[0].make(dir);
  image.make_directory("::/Café notes");
  image.copy_in("::/Café notes/Résumé.txt", text_of(image, 2));
  image.make_directory("::/KEEP");
  image.copy_in("::/KEEP/Old letter.txt", text_of(image, 3));
  image.remove_tree("::/Café notes");
  image.remove("::/KEEP/Old letter.txt");

  const struct {
    const char* locale;
    const char* folder;
    const char* file;
  } cases[] = {
      {"C.UTF-8", "A:\\Café notes\n", "A:\\Café notes\\Résumé.txt\n"},
      {"C", "A:\\Caf? notes\n", "A:\\Caf? notes\\R?sum?.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    CommandResult r =
        run_zelk({"--image", image.path(), "-q", "--recursive"}, "", c.locale);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("  ") + c.folder), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("  ") + c.file), std::string::npos)
        << r.out;
    // A live folder without a long name keeps its short name.
    EXPECT_NE(r.out.find("  A:\\KEEP\\Old letter.txt\n"), std::string::npos)
        << r.out;
  }
  CommandResult batch = run_zelk(
      {"--image", image.path(), "--recursive", "--all=t",
       "--copy-to=" + dir.file("out"), "A:\\*.*"},
      "", "C.UTF-8");
  EXPECT_EQ(batch.status, 0) << batch.out << batch.err;
  EXPECT_NE(batch.out.find("A:\\Café notes\\Résumé.txt: done. copied to "),
            std::string::npos)
      << batch.out;
}

// Killed at each write of a file in turn, the run leaves finished files
// whole under their names and the unfinished one under a temporary name
// only.
TEST(TreeCopyKill, KillWhileWritingLeavesNoPartialFileUnderItsName) {
  TempDir dir;
  FatImage image = kVolumes[0].make(dir);
  SourceTree tree(image, dir.file("expected"));
  tree.folder("::/Docs folder", true);
  for (uint32_t n = 0; n < 3; ++n) {
    tree.file("::/Docs folder/Three clusters " + std::to_string(n) + ".txt",
              text_bytes(3 * image.cluster_bytes(), n), true);
  }
  image.remove_tree("::/Docs folder");

  int kills = 0;
  int temporaries = 0;
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("killed at file write " + std::to_string(n));
    const std::string out = dir.file("out" + std::to_string(n));
    fs::create_directories(out);
    CommandResult r = run_shell(
        "env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
        quote(ZELK_WRITE_FAULT_SHIM) + " FAULT_DIR=" + quote(out) +
        " FAULT_FILE_WRITE_AT=" + std::to_string(n) + " " +
        batch_command(image, out) + " >/dev/null 2>&1");
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + 9);
    ++kills;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name.rfind(".zelk-", 0) == 0 &&
          name.size() > 5 && name.substr(name.size() - 5) == ".part") {
        ++temporaries;
        continue;
      }
      const std::string relative =
          entry.path().lexically_relative(out).string();
      EXPECT_EQ(read_file(entry.path().string()),
                read_file(tree.expected() + "/" + relative))
          << relative;
    }
  }
  // One write per file: its three clusters are read in one transfer and
  // written at once. The folder's files wait for one flush without a name
  // (nothing is left of them) or, where the file system makes no such
  // files, under their temporary names: killed at the nth, the n - 1
  // before wait too.
  EXPECT_EQ(kills, 3);
  EXPECT_TRUE(temporaries == 0 || temporaries == 1 + 2 + 3) << temporaries;
}

}  // namespace
}  // namespace zelk::e2e

namespace zelk::e2e {
namespace {

// Two arguments of one directory: the folder the first restores is
// searched for the second's names too, in place and copied out.
TEST(TreeArguments, EveryArgumentReachesEveryFolder) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied out" : "in place");
    TempDir dir;
    FatImage image = FatImage::floppy(dir, "card.img");
    image.make_directory("::/Documents");
    const std::string docx = random_bytes(900, 21);
    const std::string pdf = random_bytes(700, 22);
    image.copy_in("::/Documents/Quarterly report.docx", docx);
    image.copy_in("::/Documents/Quarterly report.pdf", pdf);
    image.remove_tree("::/Documents");
    const std::string out = dir.file("out");
    std::vector<std::string> args = {"--image", image.path(), "--recursive",
                                     "--all=a", "A:\\*.docx", "A:\\*.pdf"};
    if (copy) args.push_back("--copy-to=" + out);
    const CommandResult r = run_zelk(args, "", "C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("recovered 3, skipped 0\n"), std::string::npos) << r.out;
    if (copy) {
      EXPECT_EQ(read_file(out + "/Documents/Quarterly report.docx"), docx);
      EXPECT_EQ(read_file(out + "/Documents/Quarterly report.pdf"), pdf);
    } else {
      EXPECT_EQ(image.read_back("::/Documents/Quarterly report.docx"), docx);
      EXPECT_EQ(image.read_back("::/Documents/Quarterly report.pdf"), pdf);
      EXPECT_EQ(image.check().status, 0);
    }
  }
}

}  // namespace
}  // namespace zelk::e2e
