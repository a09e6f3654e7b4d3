// Recovery without writing to the volume, with the real binary: copy-out of
// every mode into a folder (each file compared with the original, the image
// byte for byte unchanged), names taken in the folder, a full folder,
// images that cannot be written, and the undo file with its revert, also
// after a kill at each write.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr char kInPlaceRefused[] =
    " cannot be written (Permission denied); use --copy-to=DIR to recover "
    "the files into the folder DIR without writing to it\n";

int64_t modification_time(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtime;
}

std::string shift_jis_text(const TempDir& dir, size_t size) {
  std::string utf8;
  for (int line = 0; utf8.size() < 2 * size; ++line) {
    utf8 += std::to_string(line) +
            "　これは日本語の文書です。削除されたファイルを復活します。\n";
  }
  write_file(dir.file("utf8.txt"), utf8);
  std::string sjis =
      must_run("iconv -f UTF-8 -t CP932 " + quote(dir.file("utf8.txt")));
  sjis.resize(size);
  return sjis;
}

// The file a case deletes and expects back under name.
struct Placed {
  std::string name;
  std::string bytes;
};

struct CopyCase {
  const char* name;
  const char* argument;
  const char* answers;
  std::function<Placed(const TempDir&, const FatImage&)> place;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

Placed story_around_binary(const FatImage& image) {
  const uint32_t cluster = image.cluster_bytes();
  const std::string story = text_bytes(3 * cluster - 100, 11);
  place_fragmented(image, "::/STORY.TXT", story, {1, 1, 1},
                   {{"::/PIC1.DAT", random_bytes(2 * cluster, 1), true},
                    {"::/PIC2.DAT", random_bytes(cluster, 2), true}});
  return {"STORY.TXT", story};
}

const CopyCase kCopyCases[] = {
    {"OneCluster", "A:\\HELLO.TXT", "yy",
     [](const TempDir&, const FatImage& image) {
       const std::string hello = text_bytes(300, 1);
       image.copy_in("::/HELLO.TXT", hello);
       image.remove("::/HELLO.TXT");
       return Placed{"HELLO.TXT", hello};
     }},
    {"Automatic", "A:\\*.TXT", "yra",
     [](const TempDir&, const FatImage& image) {
       const std::string report = text_bytes(1400, 2);
       image.copy_in("::/REPORT.TXT", report);
       image.remove("::/REPORT.TXT");
       return Placed{"REPORT.TXT", report};
     }},
    {"Text", "A:\\STORY.TXT", "yt",
     [](const TempDir&, const FatImage& image) {
       return story_around_binary(image);
     }},
    {"Japanese", "A:\\NIHONGO.TXT", "yj",
     [](const TempDir& dir, const FatImage& image) {
       const uint32_t cluster = image.cluster_bytes();
       const std::string sjis = shift_jis_text(dir, 4 * cluster - 50);
       place_fragmented(image, "::/NIHONGO.TXT", sjis, {1, 2, 1},
                        {{"::/BIN1.DAT", random_bytes(cluster, 5), true},
                         {"::/BIN2.DAT", random_bytes(3 * cluster, 6), true}});
       return Placed{"NIHONGO.TXT", sjis};
     }},
    {"Binary", "A:\\PHOTO.JPG", "yb",
     [](const TempDir&, const FatImage& image) {
       const uint32_t cluster = image.cluster_bytes();
       const std::string photo = random_bytes(4 * cluster - 30, 7);
       place_fragmented(image, "::/PHOTO.JPG", photo, {2, 2},
                        {{"::/NOTE.TXT", text_bytes(2 * cluster, 8), true}});
       return Placed{"PHOTO.JPG", photo};
     }},
    {"Lzh", "A:\\ARCH.LZH", "yl",
     [](const TempDir& dir, const FatImage& image) {
       const uint32_t cluster = image.cluster_bytes();
       write_file(dir.file("DATA.BIN"), random_bytes(6 * cluster, 7));
       write_file(dir.file("NOTE.TXT"), text_bytes(700, 8));
       must_run("cd " + quote(dir.path()) +
                " && jlha c1 ARCH.LZH DATA.BIN NOTE.TXT >/dev/null");
       const std::string archive = read_file(dir.file("ARCH.LZH"));
       const uint32_t clusters = (archive.size() + cluster - 1) / cluster;
       place_fragmented(image, "::/ARCH.LZH", archive, {2, 2, clusters - 4},
                        {{"::/TEXT1.TXT", text_bytes(cluster, 9), true},
                         {"::/TEXT2.TXT", text_bytes(2 * cluster, 10), true}});
       return Placed{"ARCH.LZH", archive};
     }},
    {"Manual", "A:\\STORY.TXT", "ymnnyny",
     [](const TempDir&, const FatImage& image) {
       return story_around_binary(image);
     }},
    {"ManualHalfFile", "A:\\STORY.TXT", "ymnnyqy",
     [](const TempDir&, const FatImage& image) {
       Placed story = story_around_binary(image);
       story.bytes.resize(2 * image.cluster_bytes());
       return story;
     }},
};

class RealImageCopyOutModes : public ::testing::TestWithParam<CopyCase> {};

// The file in the folder is the original, with the entry's time, and the
// image has not changed by one byte.
TEST_P(RealImageCopyOutModes, FileEqualsOriginalAndImageUnchanged) {
  const CopyCase& c = GetParam();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const Placed placed = c.place(dir, image);
  const std::string before = image.snapshot();
  const std::string out = dir.file("out/recovered");

  CommandResult r = run_zelk(
      {"--image", image.path(), "--copy-to=" + out, c.argument}, c.answers);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string path = out + "/" + placed.name;
  EXPECT_NE(r.out.find("done. copied to " + path + "\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(same_bytes(read_file(path), placed.bytes));
  EXPECT_EQ(modification_time(path), kDefaultEpoch);
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

INSTANTIATE_TEST_SUITE_P(Modes, RealImageCopyOutModes,
                         ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                           return std::string(info.param.name);
                         });

// In place, the chain of X.TXT takes the first cluster of Y.TXT, which is
// then no longer offered; the copy-out keeps that claim in memory.
TEST(RealImageCopyOut, ClusterGivenToOneFileIsNotOfferedToTheNext) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const uint32_t cluster = image.cluster_bytes();
  image.copy_in("::/A.TMP", std::string(cluster, 'a'));
  image.copy_in("::/Y.TXT", text_bytes(cluster, 1));
  image.remove("::/A.TMP");
  image.copy_in("::/X.TXT", text_bytes(2 * cluster, 2));
  image.remove("::/X.TXT");
  image.remove("::/Y.TXT");
  const std::string before = image.snapshot();

  CommandResult r = run_zelk(
      {"--image", image.path(), "--copy-to", dir.file("out"), "A:\\*.TXT"},
      "yxa");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("(y/n/q)? >"), r.out.rfind("(y/n/q)? >")) << r.out;
  EXPECT_EQ(read_file(dir.file("out/X.TXT")).size(), 2 * cluster);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/Y.TXT")));
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

// DOS keeps local time: the same entry read in a zone nine hours east of
// UTC is nine hours earlier.
TEST(RealImageCopyOut, ModificationTimeIsTheEntrysLocalTime) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  image.remove("::/HELLO.TXT");
  CommandResult r = run_shell("printf yy | TZ=JST-9 " + quote(ZELK_BINARY) +
                              " --image " + quote(image.path()) +
                              " --copy-to=" + quote(dir.file("out")) +
                              " 'A:\\HELLO.TXT'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(modification_time(dir.file("out/HELLO.TXT")),
            kDefaultEpoch - 9 * 3600);
}

// Names the folder holds are never written over; the file's own name and
// its numbered forms up to the first free one are passed over.
TEST(RealImageCopyOut, NameTakenInTheFolderGetsANumber) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string hello = text_bytes(300, 1);
  image.copy_in("::/HELLO.TXT", hello);
  image.remove("::/HELLO.TXT");
  std::filesystem::create_directory(dir.file("out"));
  write_file(dir.file("out/HELLO.TXT"), "mine");
  write_file(dir.file("out/HELLO (1).TXT"), "mine too");

  CommandResult r = run_zelk({"--image", image.path(),
                              "--copy-to=" + dir.file("out"), "A:\\HELLO.TXT"},
                             "yy");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir.file("out/HELLO.TXT")), "mine");
  EXPECT_EQ(read_file(dir.file("out/HELLO (1).TXT")), "mine too");
  EXPECT_TRUE(same_bytes(read_file(dir.file("out/HELLO (2).TXT")), hello));
  EXPECT_TRUE(shows(r, "done. copied to " + dir.file("out/HELLO (2).TXT")));
}

// The temporary files a killed run left in DIR are removed by the next
// copy-out there; anything else of a like name, a link or a folder of that
// name, and what a link points at, stay.
TEST(RealImageCopyOut, LeftoverTemporaryFilesOfAKilledRunAreRemoved) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string hello = text_bytes(300, 1);
  image.copy_in("::/HELLO.TXT", hello);
  image.remove("::/HELLO.TXT");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  for (const char* name : {".zelk-1.part", ".zelk-99999.part"}) {
    write_file(out + "/" + name, "left by a killed run");
  }
  const char* kept[] = {".zelk-01.part", ".zelk-100000.part", ".zelk-.part",
                        ".zelk-2.part~", "zelk-3.part"};
  for (const char* name : kept) write_file(out + "/" + name, "not ours");
  write_file(dir.file("target"), "pointed at");
  std::filesystem::create_symlink(dir.file("target"), out + "/.zelk-4.part");
  std::filesystem::create_directory(out + "/.zelk-5.part");

  CommandResult r = run_zelk(
      {"--image", image.path(), "--all=a", "--copy-to=" + out,
       "A:\\HELLO.TXT"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(same_bytes(read_file(out + "/HELLO.TXT"), hello));
  EXPECT_FALSE(std::filesystem::exists(out + "/.zelk-1.part"));
  EXPECT_FALSE(std::filesystem::exists(out + "/.zelk-99999.part"));
  for (const char* name : kept) {
    EXPECT_EQ(read_file(out + "/" + name), "not ours") << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/.zelk-4.part"));
  EXPECT_EQ(read_file(dir.file("target")), "pointed at");
  EXPECT_TRUE(std::filesystem::is_directory(out + "/.zelk-5.part"));
}

// Two copy-outs into one DIR at once, their files waiting under temporary
// names: the first is stopped at its flush with its files unnamed, the
// second runs whole meanwhile and must leave the first one's files alone,
// and the first then names them whole.
TEST(RealImageCopyOut, AConcurrentRunKeepsTheOtherRunsTemporaryFiles) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string a = text_bytes(1300, 1), b = text_bytes(200, 2);
  image.copy_in("::/A.TXT", a);
  image.copy_in("::/B.TXT", b);
  image.remove("::/A.TXT");
  image.remove("::/B.TXT");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const std::string run =
      "LD_PRELOAD=" + quote(ZELK_WRITE_FAULT_SHIM) +
      " ASAN_OPTIONS=verify_asan_link_order=0 NO_TMPFILE=1 TZ=UTC LC_ALL=C " +
      quote(ZELK_BINARY) + " --image " + quote(image.path()) +
      " --all=a --copy-to=" + quote(out) + " 'A:\\*.TXT' </dev/null";
  const std::string first = "exec env STOP_AT_SYNCFS=1 " + run + " >" +
                            quote(dir.file("first.out")) + " 2>&1";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", first.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << read_file(dir.file("first.out"));
  unsigned waiting = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    waiting += entry.path().filename().string().rfind(".zelk-", 0) == 0;
  }
  EXPECT_EQ(waiting, 2u);

  CommandResult second = run_shell(run);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file("first.out"));
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string bytes = read_file(entry.path().string());
    EXPECT_TRUE(bytes == a || bytes == b) << entry.path();
    found += bytes == a ? "a" : "b";
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, "aabb");
}

// A folder on a small tmpfs: the file that does not fit is named, removed,
// and the run ends with status 1; the image stays as it was.
TEST(RealImageCopyOut, FullFolderRemovesThePartialFile) {
  TempDir dir;
  const std::string mount_point = dir.file("small");
  std::filesystem::create_directory(mount_point);
  if (run_shell("mount -t tmpfs -o size=8k tmpfs " + quote(mount_point) +
                " 2>/dev/null")
          .status != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  FatImage image = FatImage::fat16(dir, "disk.img", 16384);
  const std::string big = random_bytes(64 * 1024, 3);
  image.copy_in("::/BIG.BIN", big);
  image.remove("::/BIG.BIN");
  const std::string before = image.snapshot();

  CommandResult r = run_zelk(
      {"--image", image.path(), "--copy-to=" + mount_point, "A:\\BIG.BIN"},
      "ya");
  const bool gone = !std::filesystem::exists(mount_point + "/BIG.BIN");
  run_shell("umount " + quote(mount_point));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(shows(r, "zelk: " + mount_point +
                           "/BIG.BIN: No space left on device; the partial "
                           "file is removed\n"))
      << r.out;
  EXPECT_TRUE(gone);
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

// A copy-out shares the image with readers only: an in-place zelk started
// meanwhile is refused, a second copy-out is not.
TEST(RealImageCopyOut, SharedLockKeepsInPlaceRecoveryOut) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
  image.remove("::/HELLO.TXT");

  ZelkProcess reader({"--image", image.path(), "--copy-to=" + dir.file("a"),
                      "A:\\HELLO.TXT"});
  ASSERT_TRUE(reader.wait_for("(y/n/q)? >")) << reader.out() << reader.err();
  CommandResult writer = run_zelk({"--image", image.path(), "A:\\HELLO.TXT"});
  EXPECT_EQ(writer.status, 1);
  EXPECT_TRUE(shows(writer, "the image is in use by another zelk"))
      << writer.err;
  CommandResult second = run_zelk(
      {"--image", image.path(), "--copy-to=" + dir.file("b"), "A:\\HELLO.TXT"},
      "yy");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  reader.send("yy");
  EXPECT_EQ(reader.finish().status, 0);
}

// As a user who may read the image but not write it: -q and the copy-out
// work; the in-place recovery stops before its first question.
struct ReadOnlyCase {
  const char* name;
  const char* owner;  // of the image file
  const char* mode;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyImage : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyImage, ListingAndCopyOutWorkInPlaceIsRefused) {
  const ReadOnlyCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string hello = text_bytes(300, 1);
  image.copy_in("::/HELLO.TXT", hello);
  image.remove("::/HELLO.TXT");
  const std::string before = image.snapshot();
  must_run("chmod 755 " + quote(dir.path()) + " && chown " + c.owner + " " +
           quote(image.path()) + " && chmod " + c.mode + " " +
           quote(image.path()) + " && mkdir -m 777 " +
           quote(dir.file("out")));
  const std::string as_nobody =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
      quote(ZELK_BINARY) + " --image " + quote(image.path()) + " ";

  CommandResult listing = run_shell(as_nobody + "-q");
  EXPECT_EQ(listing.status, 0) << listing.out << listing.err;
  EXPECT_NE(listing.out.find("?ELLO.TXT"), std::string::npos);

  // No undo file is made for an image that cannot be written.
  const std::string undo = dir.file("out/floppy.undo");
  CommandResult in_place = run_shell("printf yHy | " + as_nobody +
                                     "--undo-file=" + quote(undo) +
                                     " 'A:\\*.TXT'");
  EXPECT_EQ(in_place.status, 1) << in_place.out << in_place.err;
  EXPECT_EQ(in_place.out, "zelk: " + image.path() + kInPlaceRefused);
  EXPECT_FALSE(std::filesystem::exists(undo));

  CommandResult copied = run_shell("printf yHy | " + as_nobody + "--copy-to=" +
                                   quote(dir.file("out/x")) + " 'A:\\*.TXT'");
  EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
  EXPECT_TRUE(same_bytes(read_file(dir.file("out/x/HELLO.TXT")), hello));
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

const ReadOnlyCase kReadOnlyCases[] = {
    {"SomeoneElsesImage", "root", "644"},
    {"OwnImageWithoutWriteBit", "nobody", "444"},
};

INSTANTIATE_TEST_SUITE_P(
    Users, ReadOnlyImage, ::testing::ValuesIn(kReadOnlyCases),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
      return std::string(info.param.name);
    });

// A loop device set up read-only takes writes at open and fails them; zelk
// asks the device and refuses before the first question.
TEST(ReadOnlyDevice, InPlaceRefusedCopyOutWorks) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  const std::string hello = text_bytes(300, 1);
  image.copy_in("::/HELLO.TXT", hello);
  image.remove("::/HELLO.TXT");
  CommandResult loop =
      run_shell("losetup -r -f --show " + quote(image.path()) + " 2>/dev/null");
  if (loop.status != 0 || loop.out.empty()) {
    GTEST_SKIP() << "no loop device can be set up here";
  }
  const std::string device = loop.out.substr(0, loop.out.find('\n'));

  CommandResult in_place = run_zelk({"--image", device, "A:\\*.TXT"}, "yHy");
  CommandResult copied = run_zelk(
      {"--image", device, "--copy-to=" + dir.file("out"), "A:\\*.TXT"}, "yHy");
  run_shell("losetup -d " + quote(device));
  EXPECT_EQ(in_place.status, 1) << in_place.out << in_place.err;
  EXPECT_EQ(in_place.out, "zelk: " + device +
                              " cannot be written (a read-only device); use "
                              "--copy-to=DIR to recover the files into the "
                              "folder DIR without writing to it\n");
  EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
  EXPECT_TRUE(same_bytes(read_file(dir.file("out/HELLO.TXT")), hello));
}

// The demo's three files recovered in place with an undo file.
struct UndoRun {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  std::string before;
  std::string undo = dir.file("floppy.undo");

  UndoRun() {
    const uint32_t cluster = image.cluster_bytes();
    image.copy_in("::/HELLO.TXT", text_bytes(300, 1));
    image.copy_in("::/REPORT.TXT", text_bytes(3 * cluster - 5, 2));
    place_fragmented(image, "::/STORY.TXT", text_bytes(4 * cluster - 9, 3),
                     {2, 2},
                     {{"::/PIC.DAT", random_bytes(2 * cluster, 4), true}});
    image.remove("::/HELLO.TXT");
    image.remove("::/REPORT.TXT");
    before = image.snapshot();
  }
  std::vector<std::string> args() const {
    return {"--image", image.path(), "--undo-file=" + undo, "A:\\*.TXT"};
  }
  static constexpr char kAnswers[] = "yHyyRaySt";
  CommandResult revert() const {
    return run_zelk({"--image", image.path(), "--revert=" + undo});
  }
};

TEST(RealImageUndo, RevertBringsTheImageBack) {
  UndoRun run;
  CommandResult r = run_zelk(run.args(), UndoRun::kAnswers);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(run.image.exists("::/STORY.TXT"));
  ASSERT_NE(run.image.snapshot(), run.before);

  CommandResult revert = run.revert();
  EXPECT_EQ(revert.status, 0) << revert.out << revert.err;
  EXPECT_EQ(revert.out.rfind("zelk: " + run.image.path() + ": restored ", 0),
            0u)
      << revert.out;
  EXPECT_TRUE(same_bytes(run.image.snapshot(), run.before));
  EXPECT_EQ(run.image.check().status, 0);
}

TEST(RealImageUndo, ExistingUndoFileIsRefusedBeforeAnything) {
  UndoRun run;
  write_file(run.undo, "keep me");
  CommandResult r = run_zelk(run.args(), UndoRun::kAnswers);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: " + run.undo +
                       ": exists already; an undo file is never overwritten\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(run.undo), "keep me");
  EXPECT_TRUE(same_bytes(run.image.snapshot(), run.before));
}

// An undo file that does not fit the image, or has lost records whose
// writes were made, writes nothing at all.
TEST(RealImageUndo, RevertRefusesAnotherImageAndADamagedFile) {
  UndoRun run;
  ASSERT_EQ(run_zelk(run.args(), UndoRun::kAnswers).status, 0);
  const std::string recovered = run.image.snapshot();
  const std::string undo = read_file(run.undo);

  FatImage other = FatImage::floppy(run.dir, "other.img");
  patch_file(other.path(), 39, "\x12\x34\x56\x78");  // another serial
  const std::string other_before = other.snapshot();
  CommandResult r =
      run_zelk({"--image", other.path(), "--revert=" + run.undo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: " + run.undo +
                       ": made for another image (its boot sector differs); "
                       "nothing written\n");
  EXPECT_TRUE(same_bytes(other.snapshot(), other_before));

  struct Damage {
    size_t keep;       // bytes of the file kept
    size_t flip = 0;   // a byte changed when not 0
    const char* says;
  };
  const Damage damages[] = {
      {undo.size() - 1, 0, "changed after the recovery"},
      {64 + 532 + 100, 0, "changed after the recovery"},
      {undo.size(), 64 + 532 + 300, "record 2 is damaged"},
      {40, 0, "not an undo file of zelk"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.says);
    std::string bad = undo.substr(0, d.keep);
    if (d.flip != 0) bad[d.flip] ^= 1;
    write_file(run.dir.file("bad.undo"), bad);
    CommandResult b = run_zelk(
        {"--image", run.image.path(), "--revert=" + run.dir.file("bad.undo")});
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find(d.says), std::string::npos) << b.err;
    EXPECT_NE(b.err.find("; nothing written\n"), std::string::npos) << b.err;
    EXPECT_TRUE(same_bytes(run.image.snapshot(), recovered));
  }
}

// A file copied in after the recovery changes sectors the undo file saved:
// the revert names them, writes nothing and ends with status 1.
TEST(RealImageUndo, RevertKeepsWhatWasWrittenAfterTheRecovery) {
  UndoRun run;
  ASSERT_EQ(run_zelk(run.args(), UndoRun::kAnswers).status, 0);
  run.image.copy_in("::/LATER.TXT", text_bytes(700, 9));
  const std::string later = run.image.snapshot();
  CommandResult r = run.revert();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" changed after the recovery; nothing written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.rfind("zelk: " + run.undo + ": sector", 0), 0u) << r.err;
  EXPECT_TRUE(same_bytes(run.image.snapshot(), later));
  EXPECT_TRUE(run.image.exists("::/LATER.TXT"));
}

// Only a regular file of a bounded size is read: never a device that
// never ends, never a FIFO that blocks.
TEST(RealImageUndo, RevertReadsOnlyARegularFileOfBoundedSize) {
  UndoRun run;
  ASSERT_EQ(run_zelk(run.args(), UndoRun::kAnswers).status, 0);
  const std::string recovered = run.image.snapshot();
  const std::string fifo = run.dir.file("fifo");
  must_run("mkfifo " + quote(fifo));
  const std::string big = run.dir.file("big.undo");
  write_file(big, read_file(run.undo) +
                      std::string(3 * run.before.size(), '\0'));
  const struct {
    std::string file;
    std::string says;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file\n"},
      {fifo, fifo + ": not a regular file\n"},
      {big, big + ": larger than an undo file of this image can be (" +
                std::to_string(64 + 2 * (run.before.size() / 512) * 532) +
                " bytes)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CommandResult r =
        run_zelk({"--image", run.image.path(), "--revert=" + c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: " + c.says);
    EXPECT_TRUE(same_bytes(run.image.snapshot(), recovered));
  }
}

// A run killed before the header was written leaves an empty file: the
// next run takes it as new.
TEST(RealImageUndo, AnEmptyUndoFileIsTakenAsNew) {
  UndoRun run;
  write_file(run.undo, "");
  CommandResult r = run_zelk(run.args(), UndoRun::kAnswers);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  CommandResult revert = run.revert();
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_TRUE(same_bytes(run.image.snapshot(), run.before));
}

// On FAT32 a recovery in place also writes FSInfo's free count; the undo
// file saves that sector too, and a copy-out writes nothing at all.
TEST(RealImageUndo, Fat32CopyOutAndRevert) {
  TempDir dir;
  const std::string path = dir.file("v.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 -C " + quote(path) +
           " 65536 >/dev/null");
  FatImage image = FatImage::open(path);
  const std::string report = text_bytes(3000, 5);
  image.copy_in("::/REPORT.TXT", report);
  image.remove("::/REPORT.TXT");
  const std::string before = image.snapshot();

  // More than 65,536 clusters: the first cluster is confirmed first.
  CommandResult copied = run_zelk(
      {"--image", path, "--copy-to=" + dir.file("out"), "REPORT.TXT"}, "yya");
  EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
  EXPECT_TRUE(same_bytes(read_file(dir.file("out/REPORT.TXT")), report));
  EXPECT_TRUE(same_bytes(image.snapshot(), before));

  const std::string undo = dir.file("v.undo");
  CommandResult r =
      run_zelk({"--image", path, "--undo-file=" + undo, "REPORT.TXT"}, "yya");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(image.read_back("::/REPORT.TXT"), report);
  CommandResult revert = run_zelk({"--image", path, "--revert=" + undo});
  EXPECT_EQ(revert.status, 0) << revert.out << revert.err;
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

// Both take exactly one image; --revert nothing else.
TEST(RealImageUndo, CommandLinesThatCannotWork) {
  TempDir dir;
  FatImage a = FatImage::floppy(dir, "a.img");
  FatImage b = FatImage::floppy(dir, "b.img");
  const std::string undo = dir.file("u");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--image", a.path(), "--image", b.path(), "--undo-file=" + undo, "-q"},
       "zelk: --undo-file and --revert work on exactly one --image\n"},
      {{"--revert=" + undo}, "zelk: --undo-file and --revert work on exactly "
                             "one --image\n"},
      {{"--image", a.path(), "--revert=" + undo, "-q"},
       "zelk: --revert takes one --image and nothing else\n"},
      // A batch option beside it would be dropped without a word.
      {{"--image", a.path(), "--revert=" + undo, "--all=a"},
       "zelk: --revert takes one --image and nothing else\n"},
      {{"--image", a.path(), "--revert=" + undo, "--lost"},
       "zelk: --revert takes one --image and nothing else\n"},
      {{"--image", a.path(), "--revert=" + undo, "--recursive"},
       "zelk: --revert takes one --image and nothing else\n"},
  };
  for (const auto& c : cases) {
    CommandResult r = run_zelk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.says);
    EXPECT_FALSE(std::filesystem::exists(undo));
  }
}

// Killed at each of its writes and flushes in turn, those of the undo file
// included, the run leaves an undo file that still brings the image back
// whole.
TEST(RealImageUndo, KillAtEveryWriteStillReverts) {
  const std::string shim = ZELK_WRITE_FAULT_SHIM;
  int kills = 0;
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    UndoRun run;
    std::string command = "printf " + quote(UndoRun::kAnswers) + " | env ";
    command += "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
               quote(shim) + " FAULT_KIND=kill FAULT_AT=" + std::to_string(n) +
               " " + quote(ZELK_BINARY);
    for (const std::string& arg : run.args()) command += " " + quote(arg);
    CommandResult r = run_shell(command + " >/dev/null 2>&1");
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + 9) << r.out << r.err;
    ++kills;
    CommandResult revert = run.revert();
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err;
    EXPECT_TRUE(same_bytes(run.image.snapshot(), run.before));
  }
  // Three files, each a FAT sector in two copies and a root sector, each
  // saved and flushed first, and the flushes of the image.
  EXPECT_GE(kills, 18);
}

}  // namespace
}  // namespace zelk::e2e
