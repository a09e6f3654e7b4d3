// --mount through real FUSE mounts: an mkfs.fat image whose files mtools
// deleted (a JPEG, a long name, a folder) browsed with ls, getfattr and cp,
// read by two readers at once, unmounted by fusermount3 and by SIGTERM,
// and the image the same bytes afterwards. Skipped where FUSE is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

bool fuse_missing(std::string& why) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why = "/dev/fuse cannot be opened here";
    return true;
  }
  if (run_shell("command -v fusermount3 && command -v getfattr && "
                "command -v mountpoint")
          .status != 0) {
    why = "fusermount3, getfattr or mountpoint is not installed";
    return true;
  }
  return false;
}

#define SKIP_WITHOUT_FUSE()                       \
  do {                                            \
    std::string why;                              \
    if (fuse_missing(why)) GTEST_SKIP() << why;   \
  } while (false)

// The shell lines that start zelk on the image in the background as $pid
// and wait for the mount to come up (a failed mount ends the script).
std::string mount_lines(const std::string& image, const std::string& dir) {
  return "mkdir -p " + quote(dir) + "\n" + quote(ZELK_BINARY) + " --image " +
         quote(image) + " --mount=" + quote(dir) + " </dev/null 2>" +
         quote(dir + ".err") +
         " &\n"
         "pid=$!\n"
         "n=0; until mountpoint -q " + quote(dir) + "; do\n"
         "  n=$((n+1)); if [ $n -gt 300 ] || ! kill -0 $pid 2>/dev/null; then\n"
         "    echo 'not mounted'; cat " + quote(dir + ".err") + "; exit 3; fi\n"
         "  sleep 0.1; done\n";
}

struct Card {
  std::string photo;
  std::string big;
  std::string inner;
};

// A floppy with a live file, and a JPEG, a long-named file and a folder
// that mtools deleted.
Card make_card(const TempDir& dir, const FatImage& image) {
  Card card;
  must_run("cd " + quote(dir.path()) +
           " && PY=python3; [ -x /usr/bin/python3 ] && PY=/usr/bin/python3; "
           "$PY -c 'from PIL import Image\n"
           "im = Image.new(\"RGB\", (320, 200))\n"
           "im.putdata([((x * 7) % 256, (y * 3) % 256, (x * y) % 256)"
           " for y in range(200) for x in range(320)])\n"
           "im.save(\"photo.jpg\", quality=90)'");
  card.photo = read_file(dir.path() + "/photo.jpg");
  card.big = random_bytes(70000, 7);
  card.inner = text_bytes(900, 3);
  image.copy_in("::/keep.txt", text_bytes(100, 1));
  image.copy_in("::/Holiday photo.jpg", card.photo);
  image.make_directory("::/DCIM");
  image.copy_in("::/DCIM/a long name.bin", card.big);
  image.make_directory("::/OLD");
  image.copy_in("::/OLD/INNER.TXT", card.inner);
  image.remove("::/Holiday photo.jpg");
  image.remove("::/DCIM/a long name.bin");
  image.remove_tree("::/OLD");
  return card;
}

TEST(Mount, BrowsesCopiesAndUnmountsWithTheImageUntouched) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  const Card card = make_card(dir, image);
  const std::string before = image.snapshot();
  const std::string mnt = dir.path() + "/mnt";
  const std::string out = dir.path() + "/out";

  const CommandResult r = run_shell(
      mount_lines(image.path(), mnt) +
      "cd " + quote(mnt) + "\n"
      "ls -lR . > ../ls.txt\n"
      "getfattr -d 'Holiday photo.jpg' > ../xattr.txt\n"
      "cp -a . " + quote(out) + " || echo 'cp failed'\n"
      "sha256sum 'Holiday photo.jpg' > ../one.txt &\n"
      "sha256sum 'DCIM/a long name.bin' > ../two.txt &\n"
      "wait %2 %3\n"
      "touch new 2>/dev/null && echo 'wrote a file'\n"
      "rm -f keep.txt 2>/dev/null; [ -e keep.txt ] || echo 'removed a file'\n"
      "cd /\n"
      "fusermount3 -u " + quote(mnt) + "\n"
      "wait $pid; echo \"status $?\"\n"
      "mountpoint -q " + quote(mnt) + " && echo 'still mounted'\n"
      "true\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "status 0\n") << r.err << read_file(mnt + ".err");

  const std::string ls = read_file(dir.path() + "/ls.txt");
  for (const char* name : {"Holiday photo.jpg", "keep.txt", "DCIM",
                           "a long name.bin", "_LD", "_NNER.TXT"}) {
    EXPECT_NE(ls.find(name), std::string::npos) << name << "\n" << ls;
  }
  const std::string xattr = read_file(dir.path() + "/xattr.txt");
  // The photo proves by its format before its layout is looked at.
  EXPECT_NE(xattr.find("user.zelk.proof=\"JPEG decodes to its end\""),
            std::string::npos)
      << xattr;
  EXPECT_NE(xattr.find("user.zelk.clusters=\""), std::string::npos) << xattr;

  EXPECT_TRUE(same_bytes(read_file(out + "/Holiday photo.jpg"), card.photo));
  EXPECT_TRUE(same_bytes(read_file(out + "/DCIM/a long name.bin"), card.big));
  EXPECT_TRUE(same_bytes(read_file(out + "/_LD/_NNER.TXT"), card.inner));
  EXPECT_EQ(read_file(out + "/keep.txt"), text_bytes(100, 1));
  EXPECT_EQ(read_file(out + "/.zelk/deleted.txt"),
            "file\t" + std::to_string(card.photo.size()) +
                "\t/Holiday photo.jpg\n"
                "folder\t-\t/_LD\n"
                "file\t70000\t/DCIM/a long name.bin\n"
                "file\t900\t/_LD/_NNER.TXT\n");
  // The times are the entries' (mtools stamped them), as cp -a kept them.
  EXPECT_EQ(must_run("TZ=UTC stat -c %Y " + quote(out + "/Holiday photo.jpg")),
            std::to_string(kDefaultEpoch) + "\n");
  const std::string sums = read_file(dir.path() + "/one.txt") +
                           read_file(dir.path() + "/two.txt");
  EXPECT_EQ(sums, must_run("cd " + quote(out) +
                           " && sha256sum 'Holiday photo.jpg' "
                           "'DCIM/a long name.bin'"));
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

TEST(Mount, EndsBySigtermBesideACopyOutAndKeepsAnInPlaceRunOut) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  const Card card = make_card(dir, image);
  const std::string before = image.snapshot();
  const std::string mnt = dir.path() + "/mnt";
  const std::string zelk = quote(ZELK_BINARY) + " --image " +
                           quote(image.path());

  const CommandResult r = run_shell(
      mount_lines(image.path(), mnt) +
      "cmp -s " + quote(mnt + "/Holiday photo.jpg") + " " +
      quote(dir.path() + "/photo.jpg") + " || echo 'photo differs'\n" +
      // A copy-out reads beside the mount; an in-place run is refused
      // while the mount holds the image.
      zelk + " --copy-to " + quote(dir.path() + "/x") +
      " --all=a '\\*.*' </dev/null >/dev/null 2>&1;"
      " echo \"copy-out $?\"\n" +
      zelk + " --all=a '\\*.*' </dev/null 2>&1 >/dev/null;"
      " echo \"in place $?\"\n"
      "kill -TERM $pid\n"
      "wait $pid; echo \"status $?\"\n"
      "mountpoint -q " + quote(mnt) + " && echo 'still mounted'\n"
      "true\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "copy-out 0\nzelk: " + image.path() +
                       ": the image is in use by another zelk\nin place 1\n"
                       "status 0\n")
      << r.err << read_file(mnt + ".err");
  EXPECT_TRUE(same_bytes(read_file(dir.path() + "/x/Holiday photo.jpg"),
                         card.photo));
  EXPECT_TRUE(same_bytes(image.snapshot(), before));
}

// Shell lines that unmount the mount started by mount_lines and say how
// zelk ended.
std::string unmount_lines(const std::string& dir) {
  return "cd /\n"
         "fusermount3 -u " + quote(dir) + "\n"
         "wait $pid; echo \"status $?\"\n";
}

// A text file written into the holes that deleted files left between live
// ones, then deleted itself: its clusters lie in pieces among the live
// files' clusters. Through the mount it reads as it was, by the text mode's
// chain, and says so; the image's sha256 is the same afterwards.
TEST(Mount, ReadsTextInPiecesByTheTextModesChain) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  for (int k = 0; k < 10; ++k) {
    image.copy_in("::/LIVE" + std::to_string(k) + ".BIN",
                  random_bytes(512, 10 + k));
    image.copy_in("::/GAP" + std::to_string(k) + ".BIN",
                  random_bytes(1024, 30 + k));
  }
  for (int k = 0; k < 10; ++k) image.remove("::/GAP" + std::to_string(k) + ".BIN");
  const std::string story = text_bytes(9900, 5);
  image.copy_in("::/A story.txt", story);
  const std::vector<uint16_t> clusters = image.clusters("::/A story.txt");
  ASSERT_EQ(clusters.size(), 20u);
  ASSERT_NE(clusters[2], clusters[0] + 2) << "the file is not in pieces";
  image.remove("::/A story.txt");
  const std::string mnt = dir.path() + "/mnt";
  const std::string sum = "sha256sum < " + quote(image.path());
  const std::string before = must_run(sum);

  const CommandResult r = run_shell(
      mount_lines(image.path(), mnt) +
      "cp " + quote(mnt + "/A story.txt") + " " + quote(dir.path() + "/out") +
      " || echo 'cp failed'\n"
      "getfattr -n user.zelk.proof --only-values " + quote(mnt + "/A story.txt") +
      "; echo\n"
      "getfattr -n user.zelk.clusters --only-values " +
      quote(mnt + "/A story.txt") + "; echo\n"
      "[ \"$(stat -c %Y " + quote(mnt) + ")\" = \"$(stat -c %Y " +
      quote(image.path()) + ")\" ] || echo 'the root is not the image time'\n" +
      unmount_lines(mnt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string ranges;
  for (size_t i = 0; i < clusters.size();) {
    size_t j = i;
    while (j + 1 < clusters.size() && clusters[j + 1] == clusters[j] + 1) ++j;
    if (!ranges.empty()) ranges += ", ";
    ranges += std::to_string(clusters[i]);
    if (j > i) ranges += "-" + std::to_string(clusters[j]);
    i = j + 1;
  }
  EXPECT_EQ(r.out, "text clusters\n" + ranges + "\nstatus 0\n")
      << read_file(mnt + ".err");
  EXPECT_TRUE(same_bytes(read_file(dir.path() + "/out"), story));
  EXPECT_EQ(must_run(sum), before);
}

// An archive of jlha written into holes between live files, then deleted:
// the LZH mode's chain, proven by the members' CRCs, gives it back. A copy
// with a member broken, whole elsewhere, is said not proven; what
// the mode says about it goes to the standard error, none of it to the
// standard output.
TEST(Mount, ReadsAnArchiveInPiecesByTheLzhModesChain) {
  SKIP_WITHOUT_FUSE();
  if (run_shell("command -v jlha").status != 0) {
    GTEST_SKIP() << "jlha is not installed";
  }
  TempDir dir;
  write_file(dir.file("NOTE.TXT"), text_bytes(3000, 4));
  write_file(dir.file("DATA.BIN"), random_bytes(3000, 5));
  must_run("cd " + quote(dir.path()) +
           " && jlha c ARCH.LZH NOTE.TXT DATA.BIN >/dev/null");
  const std::string archive = read_file(dir.file("ARCH.LZH"));
  std::string broken = archive;
  broken[broken.size() - 100] = static_cast<char>(broken[broken.size() - 100] ^ 0x5A);
  FatImage image = FatImage::floppy(dir, "card.img");
  // First, so that it lies whole before the others.
  image.copy_in("::/BROKEN.LZH", broken);
  for (int k = 0; k < 12; ++k) {
    image.copy_in("::/LIVE" + std::to_string(k) + ".BIN",
                  random_bytes(512, 10 + k));
    image.copy_in("::/GAP" + std::to_string(k) + ".BIN",
                  random_bytes(1024, 30 + k));
  }
  for (int k = 0; k < 12; ++k) image.remove("::/GAP" + std::to_string(k) + ".BIN");
  image.copy_in("::/ARCH.LZH", archive);
  const std::vector<uint16_t> clusters = image.clusters("::/ARCH.LZH");
  ASSERT_NE(clusters[2], clusters[0] + 2) << "the archive is not in pieces";
  image.remove("::/ARCH.LZH");
  image.remove("::/BROKEN.LZH");
  const std::string mnt = dir.path() + "/mnt";

  const CommandResult r = run_shell(
      "exec 5>" + quote(dir.file("zelk.out")) + "\n" +
      mount_lines(image.path(), mnt).replace(
          mount_lines(image.path(), mnt).find(" </dev/null"), 11,
          " </dev/null >&5") +
      "cmp " + quote(mnt + "/_RCH.LZH") + " " + quote(dir.file("ARCH.LZH")) +
      " || echo 'the archive differs'\n"
      "getfattr -n user.zelk.proof --only-values " + quote(mnt + "/_RCH.LZH") +
      "; echo\n"
      "cat " + quote(mnt + "/_ROKEN.LZH") + " >/dev/null\n"
      "getfattr -n user.zelk.proof --only-values " +
      quote(mnt + "/_ROKEN.LZH") + " | cut -c1-12\n" +
      unmount_lines(mnt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "LZH members' CRCs hold\nnot proven: \nstatus 0\n")
      << read_file(mnt + ".err");
  EXPECT_EQ(read_file(dir.file("zelk.out")), "");
  EXPECT_NE(read_file(mnt + ".err").find("CRC does not match"),
            std::string::npos)
      << read_file(mnt + ".err");
}

// Two FAT partitions: a folder per drive letter, each its own volume's
// files, the deleted one read by its chain.
TEST(Mount, ShowsEachDriveOfAPartitionedImageAsAFolder) {
  SKIP_WITHOUT_FUSE();
  if (run_shell("command -v sfdisk").status != 0) {
    GTEST_SKIP() << "sfdisk is not installed";
  }
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string q = quote(disk);
  must_run("truncate -s 40M " + q +
           " && printf 'start=2048, size=30720, type=6\\nstart=32768, "
           "size=40960, type=6\\n' | sfdisk -q " + q +
           " && mkfs.fat --invariant -F 16 --offset=2048 " + q +
           " 15360 >/dev/null && mkfs.fat --invariant -F 16 --offset=32768 " +
           q + " 20480 >/dev/null");
  const std::string one = text_bytes(3000, 1);
  const std::string two = random_bytes(5000, 2);
  write_file(dir.file("one"), one);
  write_file(dir.file("two"), two);
  must_run("export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; mcopy -i " + q +
           "@@1M " + quote(dir.file("one")) + " ::/ONE.TXT && mcopy -i " + q +
           "@@16M " + quote(dir.file("two")) + " ::/TWO.BIN && mdel -i " + q +
           "@@16M ::/TWO.BIN");
  const std::string mnt = dir.path() + "/mnt";
  const CommandResult r = run_shell(
      mount_lines(disk, mnt) + "ls " + quote(mnt) + " " + quote(mnt + "/C") +
      " " + quote(mnt + "/D") + "\n" +
      "cmp " + quote(mnt + "/C/ONE.TXT") + " " + quote(dir.file("one")) +
      " || echo 'C differs'\n"
      "cmp " + quote(mnt + "/D/_WO.BIN") + " " + quote(dir.file("two")) +
      " || echo 'D differs'\n" + unmount_lines(mnt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, mnt + ":\nC\nD\n\n" + mnt + "/C:\nONE.TXT\n\n" + mnt +
                       "/D:\n_WO.BIN\nstatus 0\n")
      << read_file(mnt + ".err");
}

// A folder whose directory cannot be read (its cluster past the end of a
// cut image): listing it fails with EIO, the rest of the volume is there,
// and the standard error says why.
TEST(Mount, AnUnreadableFolderFailsAloneAndIsLogged) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  image.make_directory("::/GOOD");
  image.copy_in("::/GOOD/IN.TXT", text_bytes(100, 1));
  image.make_directory("::/BAD");
  // BAD's entry (the second of the root) points at cluster 2800, which the
  // FAT ends and the image, cut to 1 MiB, no longer holds.
  must_run("python3 - " + quote(image.path()) + " <<'EOF'\n"
           "import struct, sys\n"
           "b = bytearray(open(sys.argv[1], 'rb').read())\n"
           "root = 19 * 512\n"
           "e = next(root + 32 * i for i in range(16)\n"
           "         if b[root + 32 * i:root + 32 * i + 11] == b'BAD        ')\n"
           "struct.pack_into('<H', b, e + 26, 2800)\n"
           "at = 512 + 2800 * 3 // 2\n"
           "v = struct.unpack_from('<H', b, at)[0]\n"
           "struct.pack_into('<H', b, at, (v & 0xF000) | 0xFFF)\n"
           "open(sys.argv[1], 'wb').write(b[:1 << 20])\n"
           "EOF");
  const std::string mnt = dir.path() + "/mnt";
  const CommandResult r = run_shell(
      mount_lines(image.path(), mnt) +
      "ls " + quote(mnt + "/BAD") + " 2>&1 | grep -c 'Input/output error'\n"
      "cat " + quote(mnt + "/GOOD/IN.TXT") + " | wc -c\n" +
      unmount_lines(mnt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1\n100\nstatus 0\n") << read_file(mnt + ".err");
  EXPECT_EQ(read_file(mnt + ".err"),
            "zelk: /BAD: read cluster 2800: Sectors cannot be found\n");
}

// A folder of more entries than one listing reply holds, read on from
// where each reply ended; and a deleted file big enough to be streamed
// (direct_io, its reads in several requests), read whole and at its end.
TEST(Mount, ListsABigFolderWholeAndStreamsABigFile) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  FatImage image = FatImage::fat16(dir, "big.img", 90 * 1024);
  const std::string many = dir.path() + "/many";
  must_run("mkdir " + quote(many) + " && cd " + quote(many) +
           " && for i in $(seq 1000 1399); do echo $i > F$i.TXT; done");
  image.make_directory("::/MANY");
  must_run("LC_ALL=C.UTF-8 mcopy -i " + quote(image.path()) + " " +
           quote(many) + "/* ::/MANY/");
  const std::string big = random_bytes((65u << 20) + 12345, 9);
  image.copy_in("::/STREAM.BIN", big);
  image.remove("::/STREAM.BIN");
  write_file(dir.path() + "/big.bin", big);
  const std::string mnt = dir.path() + "/mnt";

  const CommandResult r = run_shell(
      mount_lines(image.path(), mnt) +
      "ls -1 " + quote(mnt + "/MANY") + " > " + quote(dir.path() + "/ls.txt") +
      "\n"
      "cmp " + quote(mnt + "/_TREAM.BIN") + " " +
      quote(dir.path() + "/big.bin") + " && echo same\n"
      "tail -c 100000 " + quote(mnt + "/_TREAM.BIN") + " > " +
      quote(dir.path() + "/end.bin") + "\n"
      "tail -c 100000 " + quote(dir.path() + "/big.bin") + " | cmp - " +
      quote(dir.path() + "/end.bin") + " && echo same end\n" +
      unmount_lines(mnt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "same\nsame end\nstatus 0\n") << read_file(mnt + ".err");
  std::string expected;
  for (int i = 1000; i < 1400; ++i) {
    expected += "F" + std::to_string(i) + ".TXT\n";
  }
  EXPECT_EQ(read_file(dir.path() + "/ls.txt"), expected);
}

TEST(Mount, RefusesEveryOptionThatWrites) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  const std::string mnt = dir.path() + "/mnt";
  const std::string refusal =
      "zelk: --mount shows the volume read-only and takes no option that "
      "recovers or writes\n";
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{
           {"\\*.*"},
           {"--all=a"},
           {"--copy-to", dir.path() + "/out"},
           {"--undo-file", dir.path() + "/undo"},
           {"--revert", dir.path() + "/undo"}}) {
    std::vector<std::string> args = {"--image", image.path(), "--mount=" + mnt};
    args.insert(args.end(), extra.begin(), extra.end());
    const CommandResult r = run_zelk(args);
    EXPECT_EQ(r.status, 1) << extra.front();
    EXPECT_EQ(r.err, refusal) << extra.front();
  }
}

// The view holds the live tree and its deleted files only.
TEST(Mount, RefusesLostFoldersItCannotShow) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  const CommandResult r = run_zelk(
      {"--image", image.path(), "--lost", "--mount=" + dir.path() + "/mnt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zelk: --mount does not show lost folders; list them with --lost -q\n");
}

}  // namespace
}  // namespace zelk::e2e
