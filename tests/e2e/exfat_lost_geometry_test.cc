// --lost on exFAT cards formatted again with another cluster size: a tree
// of photos and texts with long UTF-8 names written through exfat-fuse on
// a loop device, mkfs.exfat over the card with other clusters, then the
// old geometry guessed and the tree listed and copied out by the real
// binary, compared with the original card, mounted.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

constexpr const char* kUtf8 = "C.UTF-8";
const std::string kDeepName =
    "Notizen zur Reise nach K\xc3\xa4rnten \xe2\x80\x93 Teil 2 (gr\xc3\xb6\xc3\x9f"
    "er) \xe6\x97\xa5\xe6\x9c\xac.txt";
const std::string kFolderName = "Reise \xe2\x80\x93 Sommer 2024";

class ExfatLostGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v mkfs.exfat && command -v mount.exfat-fuse && "
                  "command -v fusermount3")
            .status != 0) {
      GTEST_SKIP() << "exfatprogs, exfat-fuse or fuse3 is missing";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (run_shell("command -v losetup").status != 0) GTEST_SKIP() << "no losetup";
    media_ = dir_.file("media");
    mount_ = dir_.file("mnt");
    must_run(std::string(ZELK_PIL_PYTHON) + " " + quote(ZELK_MEDIA_SCRIPT) + " " +
             quote(media_) + " --photos 4 --width 400 --only-photos && mkdir " +
             quote(mount_));
    write_file(dir_.file("filler"), random_bytes(300000, 3));
    write_file(dir_.file("text"), random_bytes(9000, 4));
  }

  // The card written with `written` clusters, then formatted with
  // `formatted`; false when no loop device or mount is to be had.
  bool make_card(const std::string& image, int written, int formatted) {
    const std::string m = quote(media_) + "/";
    must_run("truncate -s 48M " + quote(image) + " && mkfs.exfat -c " +
             std::to_string(written) + " " + quote(image) + " >/dev/null");
    // The filler first: the new format's bitmap, up-case table and root
    // would cover the first folders of the old one.
    if (!in_mount(image, "cp " + quote(dir_.file("filler")) + " filler.bin && "
                  "mkdir -p DCIM/100CANON " + quote("Docs/" + kFolderName + "/Tag 1") +
                  " && cp " + m + "IMG_0001.JPG " + m + "IMG_0002.JPG DCIM/100CANON/ && cp " +
                  m + "IMG_0003.JPG " + quote("Docs/" + kFolderName) + "/ && cp " +
                  quote(dir_.file("text")) + " " +
                  quote("Docs/" + kFolderName + "/Tag 1/" + kDeepName) + " && cp " + m +
                  "IMG_0004.JPG DCIM/100CANON/ && touch -d '2024-05-06 07:08:10' " +
                  quote("Docs/" + kFolderName + "/Tag 1/" + kDeepName))) {
      return false;
    }
    must_run("cp " + quote(image) + " " + quote(image + ".before") +
             " && mkfs.exfat -c " + std::to_string(formatted) + " " + quote(image) +
             " >/dev/null");
    return true;
  }

  bool in_mount(const std::string& image, const std::string& commands,
                bool read_only = false) {
    return in_exfat_mount({image, mount_, 0, 0, read_only}, commands);
  }

  std::string sha256(const std::string& path) { return sha256_of(path); }

  TempDir dir_;
  std::string media_;
  std::string mount_;
};

TEST_F(ExfatLostGeometry, AFormatWithOtherClustersGivesBackTheOldTree) {
  const struct {
    int written, formatted;
  } cases[] = {{4096, 32768}, {32768, 4096}, {32768, 131072}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " -> " + std::to_string(c.formatted));
    const std::string image =
        dir_.file("card" + std::to_string(c.written) + "-" + std::to_string(c.formatted));
    if (!make_card(image, c.written, c.formatted)) {
      GTEST_SKIP() << "no loop device, or exfat-fuse cannot mount";
    }
    const std::string formatted = sha256(image);
    // The old heap starts where the boot sector written first says.
    const std::string before = read_file(image + ".before");
    const uint32_t heap = uint32_t(uint8_t(before[88])) | uint32_t(uint8_t(before[89])) << 8 |
                          uint32_t(uint8_t(before[90])) << 16;
    const std::string line = "old clusters of " + std::to_string(c.written) +
                             " bytes from sector " + std::to_string(heap) + "\n";
    CommandResult r =
        run_zelk({"--image", image, "--lost", "-q", "--recursive"}, "", kUtf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(line), 0u) << r.out;
    EXPECT_NE(r.out.find("\\" + kFolderName + "\\Tag 1\\" + kDeepName + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\\100CANON\\IMG_0004.JPG\n"), std::string::npos) << r.out;

    const std::string out = image + ".out";
    r = run_zelk({"--image", image, "--lost", "--copy-to=" + out, "--all=f",
                  "--recursive"},
                 "", kUtf8);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(line), 0u) << r.out;
    EXPECT_NE(r.out.find(", skipped 0"), std::string::npos) << r.out;
    EXPECT_EQ(sha256(image), formatted);
    // Each top folder is the old root (unless the new format's own
    // clusters cover it) or one of its folders: the same names, bytes and
    // times (to the second) as on the card.
    const std::string listing =
        "find . -mindepth 1 -type f -printf '%P %s %TY-%Tm-%Td %TH:%TM:%.2TS\\n' | sort";
    const std::string dump = image + ".dump";
    const std::string matched = image + ".matched";
    ASSERT_TRUE(in_mount(
        image + ".before",
        "for top in " + quote(out) + "/LOST/*; do "
        "if [ -d \"$top/DCIM\" ]; then f=.; elif [ -d \"$top/100CANON\" ]; then f=DCIM; "
        "else f=Docs; fi; echo $f >> " + quote(matched) + " && diff -r \"$f\" \"$top\" && "
        "(cd \"$f\" && " + listing + ") > " + quote(dump) + " && "
        "(cd \"$top\" && " + listing + ") | cmp - " + quote(dump) + " || exit 1; done",
        true));
    const std::string tops = read_file(matched);
    EXPECT_TRUE(tops == ".\n" || tops == "DCIM\nDocs\n") << tops;
    EXPECT_NE(r.out.find(tops == ".\n" ? "recovered 6," : "recovered 5,"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace zelk::e2e
