// exFAT volumes made by mkfs.exfat, written and deleted through exfat-fuse
// on a loop device, then listed and recovered by the real binary: after
// each recovery fsck.exfat -n is clean and the files read back byte for
// byte through exfat-fuse.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

constexpr const char* kUtf8 = "C.UTF-8";

// 196 characters, two of them outside ASCII.
const std::string kLongName = std::string(40, 'x') + "\xc3\xa9\xe6\x97\xa5" +
                              std::string(150, 'y') + ".txt";

class ExfatRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v mkfs.exfat && command -v fsck.exfat && "
                  "command -v mount.exfat-fuse && command -v fusermount3")
            .status != 0) {
      GTEST_SKIP() << "exfatprogs, exfat-fuse or fuse3 is missing";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (run_shell("command -v losetup").status != 0) GTEST_SKIP() << "no losetup";
    image_ = dir_.file("card.img");
    mount_ = dir_.file("mnt");
    must_run("truncate -s 16M " + quote(image_) + " && mkfs.exfat -c 4096 " +
             quote(image_) + " >/dev/null && mkdir " + quote(mount_));
    const std::string d = quote(dir_.path()) + "/";
    write_file(dir_.file("a"), random_bytes(10000, 1));
    write_file(dir_.file("b"), random_bytes(3000, 2));
    write_file(dir_.file("c"), random_bytes(6000, 3));
    write_file(dir_.file("k"), random_bytes(5000, 4));
    // frag.bin gets its second piece after other.bin: a FAT chain, which
    // exfat-fuse zeroes on delete.
    if (!in_mount("cp " + d + "a contig.bin && cp " + d + "b frag.bin && cp " +
                  d + "b other.bin && cat " + d + "c >> frag.bin && cp " + d +
                  "b " + quote(kLongName) + " && mkdir Sub Old && cp " + d +
                  "a Sub/inner.bin && cp " + d + "k Old/kept.bin && rm -r "
                  "contig.bin frag.bin Sub/inner.bin Old " + quote(kLongName))) {
      GTEST_SKIP() << "no loop device, or exfat-fuse cannot mount";
    }
  }

  // Runs commands in the mounted volume (of the image, or of its part from
  // offset); false when it cannot be mounted.
  bool in_mount(const std::string& commands, const std::string& image = {},
                uint64_t offset = 0, uint64_t size = 0) {
    return in_exfat_mount({image.empty() ? image_ : image, mount_, offset, size},
                          commands);
  }

  void expect_clean(const std::string& image) {
    CommandResult fsck = run_shell("fsck.exfat -n " + quote(image));
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }

  // Compares the mounted files with the originals in the scratch folder.
  void expect_files(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& image = {}, uint64_t offset = 0,
                    uint64_t size = 0) {
    std::string commands = "true";
    for (const auto& [on_volume, original] : files) {
      commands += " && cmp " + quote(on_volume) + " " + quote(dir_.file(original));
    }
    EXPECT_TRUE(in_mount(commands, image, offset, size));
  }

  TempDir dir_;
  std::string image_;
  std::string mount_;
};

TEST_F(ExfatRecovery, ListsDeletedSetsWithWholeNamesAndMatchesWithoutCase) {
  CommandResult r = run_zelk({"--image", image_, "-q", "A:\\"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.err;
  // No short name: the column stays blank and the whole name follows.
  EXPECT_NE(r.out.find("              a-----     10000  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("H  free  contig.bin  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      9000  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("H  free  frag.bin  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("H  free  " + kLongName + "  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-d----"), std::string::npos) << r.out;  // Old
  EXPECT_EQ(r.out.find("other.bin"), std::string::npos) << r.out;

  r = run_zelk({"--image", image_, "-q", "a:\\SUB\\INNER.*"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("free  inner.bin  \n"), std::string::npos) << r.out;

  // Into the live folder and into the deleted one, whose set gives its
  // clusters.
  r = run_zelk({"--image", image_, "-q", "--recursive", "A:\\*.bin"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("inner.bin  A:\\Sub\\inner.bin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kept.bin  A:\\Old\\kept.bin\n"), std::string::npos) << r.out;

  r = run_zelk({"--image", image_, "-q", "A:\\nothing.*"}, "", kUtf8);
  EXPECT_TRUE(shows(r, "No match.")) << r.out;
  r = run_zelk({"--image", image_, "-q", "A:\\Missing\\*"}, "", kUtf8);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "zelk: A:\\Missing: no such folder")) << r.out;
}

TEST_F(ExfatRecovery, DialogAsksForAModeOnlyWhereTheChainIsGone) {
  const std::string before = read_file(image_);
  // contig.bin, frag.bin (its chain by the binary mode: the free clusters
  // after its first), the long name, Old, Sub\inner.bin, Old\kept.bin.
  CommandResult r = run_zelk({"--image", image_, "--recursive", "A:\\"},
                             "yybyyyy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "contig.bin  (y/n/q)? >\ndone.\n")) << strip_escapes(r.out);
  EXPECT_TRUE(shows(r, "--0009H, 1st of 3 clusters (Text/Japanese/Binary/LZH/Format/"
                       "Auto/Manual/No/Quit)? >")) << strip_escapes(r.err);
  EXPECT_EQ(r.out.find("input first charactor"), std::string::npos);
  // Only the file whose FAT chain is gone gets the mode question.
  EXPECT_EQ(strip_escapes(r.err).find("1st of 3"), strip_escapes(r.err).rfind("1st of "));
  expect_clean(image_);
  write_file(dir_.file("frag"), random_bytes(3000, 2) + random_bytes(6000, 3));
  expect_files({{"contig.bin", "a"}, {kLongName, "b"}, {"Sub/inner.bin", "a"},
                {"Old/kept.bin", "k"}, {"other.bin", "b"}, {"frag.bin", "frag"}});

  // q ends the run at once, n leaves the file.
  const std::string second = dir_.file("second.img");
  write_file(second, before);
  r = run_zelk({"--image", second, "A:\\*.bin"}, "nq", kUtf8);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(same_bytes(read_file(second), before));
}

// The manual mode: frag.bin's second cluster taken (y), then Quit: the
// set keeps the two clusters' bytes as its length.
TEST_F(ExfatRecovery, HalfFileFromTheManualMode) {
  CommandResult r = run_zelk({"--image", image_, "A:\\frag.bin"}, "ymyqy", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "\ncreate half unremoved file? (Yes/No)>")) << strip_escapes(r.err);
  EXPECT_TRUE(shows(r, "done.\n")) << r.out;
  expect_clean(image_);
  write_file(dir_.file("half"), (random_bytes(3000, 2) + random_bytes(6000, 3)).substr(0, 8192));
  expect_files({{"frag.bin", "half"}});
}

TEST_F(ExfatRecovery, AllWithAnUndoFileThenRevert) {
  const std::string before = read_file(image_);
  const std::string undo = dir_.file("card.undo");
  CommandResult r = run_zelk({"--image", image_, "--undo-file=" + undo,
                              "--all=a", "--recursive", "A:\\"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "A:\\contig.bin: done.\n")) << r.out;
  EXPECT_TRUE(shows(r, "A:\\Old\\kept.bin: done.\n")) << r.out;
  EXPECT_TRUE(shows(r, "A:\\frag.bin: done.\n")) << r.out;
  EXPECT_TRUE(shows(r, "recovered 6, skipped 0\n")) << r.out;
  // Checked on a copy: a mount through exfat-fuse rewrites the boot sector.
  const std::string recovered = dir_.file("recovered.img");
  write_file(recovered, read_file(image_));
  expect_clean(recovered);
  write_file(dir_.file("frag"), random_bytes(3000, 2) + random_bytes(6000, 3));
  expect_files({{"contig.bin", "a"}, {"Sub/inner.bin", "a"}, {"Old/kept.bin", "k"},
                {"frag.bin", "frag"}}, recovered);

  r = run_zelk({"--image", image_, "--revert=" + undo});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(same_bytes(read_file(image_), before));
}

TEST_F(ExfatRecovery, CopyOutWritesTheFilesAndLeavesTheVolume) {
  const std::string before = read_file(image_);
  const std::string out = dir_.file("out");
  CommandResult r = run_zelk({"--image", image_, "--copy-to=" + out, "--all=a",
                              "--recursive", "A:\\"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "A:\\contig.bin: done. copied to " + out + "/contig.bin\n")) << r.out;
  EXPECT_TRUE(same_bytes(read_file(out + "/contig.bin"), random_bytes(10000, 1)));
  EXPECT_TRUE(same_bytes(read_file(out + "/" + kLongName), random_bytes(3000, 2)));
  EXPECT_TRUE(same_bytes(read_file(out + "/Sub/inner.bin"), random_bytes(10000, 1)));
  EXPECT_TRUE(same_bytes(read_file(out + "/Old/kept.bin"), random_bytes(5000, 4)));
  EXPECT_TRUE(same_bytes(read_file(out + "/frag.bin"),
                         random_bytes(3000, 2) + random_bytes(6000, 3)));
  EXPECT_TRUE(same_bytes(read_file(image_), before));

  // One file through the dialog.
  const std::string one = dir_.file("one");
  r = run_zelk({"--image", image_, "--copy-to=" + one, "A:\\CONTIG.BIN"}, "y", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "done. copied to " + one + "/contig.bin\n")) << r.out;
  EXPECT_TRUE(same_bytes(read_file(one + "/contig.bin"), random_bytes(10000, 1)));

  // Folders with known times, on a card of their own: each emptied, given
  // its time, then removed (rm -r's steps), so that its deleted set keeps
  // that time. Each folder made gets its set's time, the live one too.
  const std::string card = dir_.file("times.img");
  must_run("truncate -s 16M " + quote(card) + " && mkfs.exfat -c 4096 " + quote(card) +
           " >/dev/null");
  ASSERT_TRUE(in_mount(
      "mkdir -p Tree/Deep Live Empty && echo a > Tree/a.txt && "
      "echo b > Tree/Deep/b.txt && echo c > Live/c.txt && "
      "rm Tree/Deep/b.txt && touch -d @1100000000 Tree/Deep && "
      "rmdir Tree/Deep && rm Tree/a.txt && touch -d @1000000000 Tree && "
      "rmdir Tree && rm Live/c.txt && touch -d @1300000000 Live && "
      "touch -d @1200000000 Empty && rmdir Empty", card));
  const std::string timed = dir_.file("timed");
  r = run_zelk({"--image", card, "--copy-to=" + timed, "--all=a", "--recursive",
                "A:\\"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::pair<const char*, long> kTimes[] = {
      {"Tree", 1000000000},
      {"Tree/Deep", 1100000000},
      {"Empty", 1200000000},
      {"Live", 1300000000},
  };
  for (const auto& [folder, expected] : kTimes) {
    struct stat info {};
    ASSERT_EQ(stat((timed + "/" + folder).c_str(), &info), 0) << folder << r.out;
    EXPECT_EQ(info.st_mtime, expected) << folder;
  }
  // Without --recursive a copied folder is not entered, and gets its time.
  const std::string flat = dir_.file("flat");
  r = run_zelk({"--image", card, "--copy-to=" + flat, "--all=a", "A:\\*"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct stat info {};
  ASSERT_EQ(stat((flat + "/Tree").c_str(), &info), 0) << r.out;
  EXPECT_EQ(info.st_mtime, 1000000000);
}

// A card's 128 KB clusters: a binary file and a text file, each in two
// pieces around a live file, their FAT chains zeroed by exfat-fuse, built
// again by the automatic mode over the bitmap's free clusters.
TEST_F(ExfatRecovery, ModesChainCardClustersOf128Kb) {
  const std::string card = dir_.file("sdxc.img");
  must_run("truncate -s 64M " + quote(card) + " && mkfs.exfat -c 128K " + quote(card) +
           " >/dev/null");
  const std::string text = text_bytes(250000, 5);
  write_file(dir_.file("p1"), random_bytes(300000, 6));
  write_file(dir_.file("p2"), random_bytes(200000, 7));
  write_file(dir_.file("t1"), text);
  const std::string d = quote(dir_.path()) + "/";
  ASSERT_TRUE(in_mount("cp " + d + "p1 frag.bin && cp " + d + "p2 other.bin && cat " +
                       d + "p2 >> frag.bin && cp " + d + "t1 text.txt && cp " + d +
                       "p2 other2.bin && cat " + d + "t1 >> text.txt && rm frag.bin "
                       "text.txt", card));
  CommandResult r = run_zelk({"--image", card, "--all=a", "A:\\*"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(shows(r, "recovered 2, skipped 0\n")) << r.out;
  expect_clean(card);
  write_file(dir_.file("frag"), random_bytes(300000, 6) + random_bytes(200000, 7));
  write_file(dir_.file("text"), text + text);
  expect_files({{"frag.bin", "frag"}, {"text.txt", "text"}}, card);
}

// The shell lines that start zelk's mount of the image in the background
// as $pid and wait for it to come up; a failed mount ends the script.
std::string view_lines(const std::string& image, const std::string& view) {
  return "mkdir -p " + quote(view) + "\n" + quote(ZELK_BINARY) + " --image " +
         quote(image) + " --mount=" + quote(view) + " </dev/null 2>" +
         quote(view + ".err") + " &\npid=$!\n"
         "n=0; until mountpoint -q " + quote(view) + "; do\n"
         "  n=$((n+1)); if [ $n -gt 300 ] || ! kill -0 $pid 2>/dev/null; then\n"
         "    echo 'not mounted'; cat " + quote(view + ".err") + "; exit 3; fi\n"
         "  sleep 0.1; done\n";
}

std::string unview_lines(const std::string& view) {
  return "cd /\nfusermount3 -u " + quote(view) + "\nwait $pid; echo \"status $?\"\n";
}

// The mounted view of the exFAT card: the contiguous file and the long
// name exact from their sets, the fragmented one by the binary mode's
// chain over the bitmap, the deleted folder entered; times as exfat-fuse
// gives them; the image the same bytes afterwards.
TEST_F(ExfatRecovery, MountShowsDeletedSetsBesideTheLiveTree) {
  if (run_shell("command -v getfattr && command -v mountpoint").status != 0) {
    GTEST_SKIP() << "getfattr or mountpoint is not installed";
  }
  const std::string before = read_file(image_);
  const std::string view = dir_.file("view");
  const std::string out = dir_.file("out");
  const std::string at = dir_.path() + "/";
  const CommandResult r = run_shell(
      view_lines(image_, view) + "cd " + quote(view) + "\n"
      "ls -lR . > " + quote(at + "ls.txt") + "\n"
      "getfattr -d contig.bin frag.bin Old/kept.bin > " + quote(at + "xattr.txt") + "\n"
      "cp -a . " + quote(out) + " || echo 'cp failed'\n"
      "sha256sum contig.bin frag.bin Sub/inner.bin > " + quote(at + "sums.txt") + "\n"
      "stat -c '%Y %s' other.bin > " + quote(at + "time.txt") + "\n"
      "touch new 2>/dev/null && echo 'wrote a file'\n" + unview_lines(view),
      kDefaultEpoch);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "status 0\n") << r.err << read_file(view + ".err");
  EXPECT_TRUE(same_bytes(read_file(image_), before));

  const std::string ls = read_file(at + "ls.txt");
  for (const std::string& name : {std::string("contig.bin"), std::string("frag.bin"),
                                  std::string("other.bin"), kLongName,
                                  std::string("Old"), std::string("kept.bin"),
                                  std::string("inner.bin")}) {
    EXPECT_NE(ls.find(name), std::string::npos) << name << "\n" << ls;
  }
  const std::string xattr = read_file(at + "xattr.txt");
  EXPECT_NE(xattr.find("# file: contig.bin\nuser.zelk.clusters=\""), std::string::npos)
      << xattr;
  EXPECT_NE(xattr.find("user.zelk.proof=\"contiguous\"\n\n# file: frag.bin"),
            std::string::npos) << xattr;
  EXPECT_NE(xattr.find("user.zelk.proof=\"not proven: the next free clusters that "
                       "hold binary data\""), std::string::npos) << xattr;
  const std::string frag = random_bytes(3000, 2) + random_bytes(6000, 3);
  EXPECT_TRUE(same_bytes(read_file(out + "/contig.bin"), random_bytes(10000, 1)));
  EXPECT_TRUE(same_bytes(read_file(out + "/frag.bin"), frag));
  EXPECT_TRUE(same_bytes(read_file(out + "/" + kLongName), random_bytes(3000, 2)));
  EXPECT_TRUE(same_bytes(read_file(out + "/Old/kept.bin"), random_bytes(5000, 4)));
  EXPECT_TRUE(same_bytes(read_file(out + "/Sub/inner.bin"), random_bytes(10000, 1)));
  EXPECT_TRUE(same_bytes(read_file(out + "/other.bin"), random_bytes(3000, 2)));
  EXPECT_EQ(read_file(out + "/.zelk/deleted.txt"),
            "file\t10000\t/contig.bin\nfile\t9000\t/frag.bin\n"
            "file\t3000\t/" + kLongName + "\nfolder\t-\t/Old\n"
            "file\t10000\t/Sub/inner.bin\nfile\t5000\t/Old/kept.bin\n");
  // Read through the mount, the same bytes as copied out.
  EXPECT_EQ(read_file(at + "sums.txt"),
            must_run("cd " + quote(out) + " && sha256sum contig.bin frag.bin "
                     "Sub/inner.bin"));
  // The live file's time and size as exfat-fuse reads them.
  EXPECT_TRUE(in_mount("stat -c '%Y %s' other.bin > " + quote(at + "fuse-time.txt")));
  EXPECT_EQ(read_file(at + "time.txt"), read_file(at + "fuse-time.txt"));
}

// A JPEG in two pieces around a live file, deleted by exfat-fuse (its
// chain zeroed): the format mode builds its chain over the bitmap's free
// clusters, in the mounted view and in place.
TEST_F(ExfatRecovery, FormatModeChainsAFragmentedPhoto) {
  if (run_shell("command -v getfattr && command -v mountpoint").status != 0) {
    GTEST_SKIP() << "getfattr or mountpoint is not installed";
  }
  const std::string card = dir_.file("photo.img");
  must_run("truncate -s 16M " + quote(card) + " && mkfs.exfat -c 4096 " + quote(card) +
           " >/dev/null");
  must_run("cd " + quote(dir_.path()) + " && " ZELK_PIL_PYTHON " -c 'from PIL import Image\n"
           "im = Image.new(\"RGB\", (400, 300))\n"
           "im.putdata([((x * 7) % 256, (y * 3) % 256, (x * y) % 256)"
           " for y in range(300) for x in range(400)])\n"
           "im.save(\"photo.jpg\", quality=95)'");
  const std::string photo = read_file(dir_.file("photo.jpg"));
  ASSERT_GT(photo.size(), 3u * 4096);
  write_file(dir_.file("p1"), photo.substr(0, 2 * 4096));
  write_file(dir_.file("p2"), photo.substr(2 * 4096));
  write_file(dir_.file("gap"), random_bytes(5000, 9));
  const std::string d = quote(dir_.path()) + "/";
  ASSERT_TRUE(in_mount("cp " + d + "p1 photo.jpg && cp " + d + "gap gap.bin && cat " +
                       d + "p2 >> photo.jpg && rm photo.jpg", card));
  const std::string before = read_file(card);

  const std::string view = dir_.file("view");
  const std::string at = dir_.path() + "/";
  CommandResult r = run_shell(
      view_lines(card, view) + "cd " + quote(view) + "\n"
      "getfattr -n user.zelk.proof --only-values photo.jpg > " + quote(at + "proof.txt") +
      "\ncp photo.jpg " + quote(at + "viewed.jpg") + "\n" + unview_lines(view));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "status 0\n") << read_file(view + ".err");
  EXPECT_EQ(read_file(at + "proof.txt"), "JPEG decodes to its end");
  EXPECT_TRUE(same_bytes(read_file(at + "viewed.jpg"), photo));
  EXPECT_TRUE(same_bytes(read_file(card), before));

  // The dialog says what the first look saw and what proved the chain,
  // as on FAT.
  r = run_zelk({"--image", card, "A:\\photo.jpg"}, "yf", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string shown = strip_escapes(r.out + r.err);
  const size_t seen = shown.find("a JPEG file by its signature: mode f proves its chain\n");
  const size_t proof = shown.find("proven: JPEG decodes to its end\n");
  EXPECT_NE(seen, std::string::npos) << shown;
  EXPECT_NE(proof, std::string::npos) << shown;
  EXPECT_LT(seen, proof) << shown;
  EXPECT_LT(proof, shown.find("done.\n")) << shown;
  expect_clean(card);
  write_file(dir_.file("original.jpg"), photo);
  expect_files({{"photo.jpg", "original.jpg"}, {"gap.bin", "gap"}}, card);
}

// A disk of a FAT partition and the exFAT card: each is a folder of the
// mount, named by its letter.
TEST_F(ExfatRecovery, MountShowsFatAndExfatPartitionsSideBySide) {
  if (run_shell("command -v sfdisk && command -v mkfs.fat && command -v mcopy && "
                "command -v mountpoint").status != 0) {
    GTEST_SKIP() << "no sfdisk, mkfs.fat, mtools or mountpoint";
  }
  const std::string disk = dir_.file("two.img");
  const std::string fat = dir_.file("fat.img");
  must_run("truncate -s 40M " + quote(disk) + " && printf 'label: dos\\nstart=2048, "
           "size=32768, type=6\\nstart=34816, size=32768, type=7\\n' | sfdisk -q " +
           quote(disk) + " && mkfs.fat -C " + quote(fat) + " 16384 >/dev/null && mcopy -i " +
           quote(fat) + " " + quote(dir_.file("k")) + " ::/KEPT.BIN && mdel -i " + quote(fat) +
           " ::/KEPT.BIN && dd if=" + quote(fat) + " of=" + quote(disk) +
           " bs=512 seek=2048 conv=notrunc 2>/dev/null && dd if=" + quote(image_) + " of=" +
           quote(disk) + " bs=512 seek=34816 conv=notrunc 2>/dev/null");
  const std::string before = read_file(disk);
  const std::string view = dir_.file("view");
  const std::string at = dir_.path() + "/";
  const CommandResult r = run_shell(
      view_lines(disk, view) + "ls " + quote(view) + "\n"
      "cp " + quote(view + "/C/_EPT.BIN") + " " + quote(at + "c.bin") + "\n"
      "cp " + quote(view + "/D/contig.bin") + " " + quote(at + "d.bin") + "\n" +
      unview_lines(view));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "C\nD\nstatus 0\n") << read_file(view + ".err");
  EXPECT_TRUE(same_bytes(read_file(at + "c.bin"), random_bytes(5000, 4)));
  EXPECT_TRUE(same_bytes(read_file(at + "d.bin"), random_bytes(10000, 1)));
  EXPECT_TRUE(same_bytes(read_file(disk), before));
}

// The same volume behind an MBR partition of type 07h and a GPT basic data
// partition: drive C:, recovered in place.
TEST_F(ExfatRecovery, InMbrAndGptPartitions) {
  if (run_shell("command -v sfdisk && command -v sgdisk").status != 0) {
    GTEST_SKIP() << "no sfdisk or sgdisk";
  }
  const std::string mbr = dir_.file("mbr.img");
  const std::string gpt = dir_.file("gpt.img");
  must_run("truncate -s 20M " + quote(mbr) + " && printf 'label: dos\\nstart=2048, "
           "size=32768, type=7\\n' | sfdisk -q " + quote(mbr) + " && dd if=" +
           quote(image_) + " of=" + quote(mbr) + " bs=512 seek=2048 conv=notrunc 2>/dev/null");
  must_run("truncate -s 20M " + quote(gpt) + " && sgdisk -n 1:2048:+16M -t 1:0700 " +
           quote(gpt) + " >/dev/null && dd if=" + quote(image_) + " of=" + quote(gpt) +
           " bs=512 seek=2048 conv=notrunc 2>/dev/null");
  for (const std::string& disk : {mbr, gpt}) {
    SCOPED_TRACE(disk);
    CommandResult r = run_zelk({"--image", disk, "-q", "C:\\"}, "", kUtf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("free  contig.bin  \n"), std::string::npos) << r.out;
    r = run_zelk({"--image", disk, "C:\\contig.bin"}, "y", kUtf8);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(shows(r, "done.\n")) << r.out;
    const std::string part = dir_.file("part.img");
    must_run("dd if=" + quote(disk) + " of=" + quote(part) +
             " bs=512 skip=2048 count=32768 2>/dev/null");
    expect_clean(part);
    expect_files({{"contig.bin", "a"}}, disk, 2048 * 512, 16 << 20);
  }
}

}  // namespace
}  // namespace zelk::e2e
