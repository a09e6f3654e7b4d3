// --mount through real FUSE mounts: an mkfs.fat image whose files mtools
// deleted (a JPEG, a long name, a folder) browsed with ls, getfattr and cp,
// read by two readers at once, unmounted by fusermount3 and by SIGTERM,
// and the image the same bytes afterwards. Skipped where FUSE is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
  EXPECT_NE(xattr.find("user.zelk.proof=\"contiguous\""), std::string::npos)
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
