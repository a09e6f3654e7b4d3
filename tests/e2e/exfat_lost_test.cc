// --lost on exFAT cards: files and nested folders written through exfat-fuse
// on a loop device, then mkfs.exfat again over the card (a quick format: a
// new bitmap, up-case table and root), then the lost tree listed and copied
// out by the real binary and compared with the original card, mounted.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

constexpr const char* kUtf8 = "C.UTF-8";
// 70 characters, three of them outside ASCII: five File Name entries.
const std::string kLongName = "R\xc3\xa9sum\xc3\xa9 of the trip to the lake, " +
                              std::string(36, 'n') + "\xe6\x97\xa5.txt";

class ExfatLost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v mkfs.exfat && command -v mount.exfat-fuse && "
                  "command -v fusermount3 && command -v djpeg")
            .status != 0) {
      GTEST_SKIP() << "exfatprogs, exfat-fuse, fuse3 or djpeg is missing";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (run_shell("command -v losetup").status != 0) GTEST_SKIP() << "no losetup";
    image_ = dir_.file("card.img");
    mount_ = dir_.file("mnt");
    media_ = dir_.file("media");
    must_run(std::string(ZELK_PIL_PYTHON) + " " + quote(ZELK_MEDIA_SCRIPT) + " " +
             quote(media_) + " --photos 3 --width 400 --only-photos");
    const std::string m = quote(media_) + "/";
    // IMG_0001.JPG gets its second part after OTHER.BIN (a FAT chain, gone
    // after the format); IMG_0002.JPG lies in the root, whose entries the
    // format wipes; 100CAM outgrows its first cluster among its files.
    must_run("cd " + m + " && head -c 20000 IMG_0001.JPG > head.part && "
             "tail -c +20001 IMG_0001.JPG > rest.part");
    write_file(dir_.file("other"), random_bytes(10000, 5));
    write_file(dir_.file("big"), random_bytes(100000, 6));
    write_file(dir_.file("note"), random_bytes(5000, 7));
    const std::string d = quote(dir_.path()) + "/";
    std::string many = "true";
    for (int k = 1; k <= 150; ++k) {
      many += " && echo " + std::to_string(k) + " > DCIM/100CAM/note_of_the_day_" +
              std::to_string(k) + ".txt";
    }
    must_run("truncate -s 32M " + quote(image_) + " && mkfs.exfat -c 4096 " +
             quote(image_) + " >/dev/null && mkdir " + quote(mount_));
    if (!in_mount("mkdir -p DCIM/100CAM Docs/Deep/Er && cp " + m +
                  "head.part DCIM/100CAM/IMG_0001.JPG && cp " + d +
                  "other DCIM/100CAM/OTHER.BIN && cat " + m +
                  "rest.part >> DCIM/100CAM/IMG_0001.JPG && cp " + m +
                  "IMG_0003.JPG DCIM/100CAM/ && cp " + m + "IMG_0002.JPG . && cp " +
                  d + "big Docs/big.bin && cp " + d + "note Docs/Deep/Er/" +
                  quote(kLongName) + " && touch -d '2024-05-06 07:08:10' "
                  "Docs/big.bin && " + many + " && touch -d '2023-01-02 03:04:06' "
                  "Docs/Deep")) {
      GTEST_SKIP() << "no loop device, or exfat-fuse cannot mount";
    }
    must_run("cp " + quote(image_) + " " + quote(dir_.file("before.img")) +
             " && mkfs.exfat -c 4096 " + quote(image_) + " >/dev/null");
  }

  bool in_mount(const std::string& commands, const std::string& image = {},
                bool read_only = false) {
    return in_exfat_mount({image.empty() ? image_ : image, mount_, 0, 0, read_only},
                          commands);
  }

  std::string sha256(const std::string& path) { return sha256_of(path); }

  TempDir dir_;
  std::string image_;
  std::string mount_;
  std::string media_;
};

TEST_F(ExfatLost, QuickFormatGivesBackTheTreeWithNamesTimesAndBytes) {
  const std::string formatted = sha256(image_);
  CommandResult r = run_zelk({"--image", image_, "--lost", "-q", "--recursive"},
                             "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.err;
  // The old root is gone: DCIM and Docs stand at the top by their first
  // clusters, their folders below them by name.
  EXPECT_NE(r.out.find("\\100CAM\\IMG_0001.JPG\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\100CAM\\note_of_the_day_150.txt\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\\Deep\\Er\\" + kLongName + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("A:\\CARVED\\f"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lost folders: 5 of 5 found"), std::string::npos) << r.out;

  const std::string out = dir_.file("out");
  r = run_zelk({"--image", image_, "--lost", "--copy-to=" + out, "--all=f",
                "--recursive"},
               "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recovered 155, skipped 0"), std::string::npos) << r.out;
  // Read-only: the card is the formatted one still.
  EXPECT_EQ(sha256(image_), formatted);

  // The two top folders, each named by its first cluster, hold DCIM's and
  // Docs' trees: the same names, bytes and modification times.
  const std::string dcim = must_run("cd " + quote(out) +
                                    "/LOST && grep -l . */100CAM/IMG_0003.JPG");
  const std::string dcim_dir = quote(out + "/LOST/" + dcim.substr(0, dcim.find('/')));
  const std::string docs = must_run("cd " + quote(out) + "/LOST && ls -d */Deep");
  const std::string docs_dir = quote(out + "/LOST/" + docs.substr(0, docs.find('/')));
  // Files' names, sizes and times (to the second; the copy gets no
  // hundredths), and the tree and bytes by diff.
  const std::string listing =
      "find . -mindepth 1 -type f -printf '%P %s %TY-%Tm-%Td %TH:%TM:%.2TS\\n' | sort";
  const std::string before = dir_.file("before.img");
  const std::string dump = dir_.file("dump");
  ASSERT_TRUE(in_mount("(cd DCIM && " + listing + ") > " + quote(dump) +
                       ".dcim && (cd Docs && " + listing + ") > " + quote(dump) +
                       ".docs && diff -r DCIM " + dcim_dir + " && diff -r Docs " +
                       docs_dir,
                       before, true));
  EXPECT_EQ(must_run("cd " + dcim_dir + " && " + listing),
            read_file(dump + ".dcim"));
  EXPECT_EQ(must_run("cd " + docs_dir + " && " + listing),
            read_file(dump + ".docs"));
  // A folder's time is its set's.
  EXPECT_NE(must_run("cd " + docs_dir + " && stat -c '%y' Deep").find("2023-01-02 03:04:06"),
            std::string::npos);

  // The photo in pieces came back through its format, the root's photo
  // through the carve.
  EXPECT_EQ(sha256(dcim_dir.substr(1, dcim_dir.size() - 2) + "/100CAM/IMG_0001.JPG"),
            sha256(media_ + "/IMG_0001.JPG"));
  const std::string carved = must_run("ls " + quote(out) + "/CARVED");
  ASSERT_EQ(carved.find(".jpg\n"), carved.size() - 5) << carved;
  EXPECT_EQ(sha256(out + "/CARVED/" + carved.substr(0, carved.size() - 1)),
            sha256(media_ + "/IMG_0002.JPG"));
  EXPECT_EQ(run_shell("djpeg -outfile /dev/null " + quote(out) + "/CARVED/*.jpg")
                .status,
            0);
}

TEST_F(ExfatLost, AFolderADamagedRootNoLongerReachesIsFoundWithoutAFormat) {
  // Docs' set in the live root gets a checksum that does not hold: the
  // root no longer reaches it, its clusters are still in use.
  std::string card = read_file(dir_.file("before.img"));
  const auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(card[at])) | uint32_t(uint8_t(card[at + 1])) << 8 |
           uint32_t(uint8_t(card[at + 2])) << 16 | uint32_t(uint8_t(card[at + 3])) << 24;
  };
  const size_t root = size_t{le32(88)} * 512 +
                      size_t{le32(96) - 2} * (size_t{1} << (card[108] + card[109]));
  const size_t name = card.find(std::string("D\0o\0c\0s\0", 8), root);
  ASSERT_NE(name, std::string::npos);
  card[name - 2 - 64 + 2] ^= 0x5A;
  const std::string damaged = dir_.file("damaged.img");
  write_file(damaged, card);
  CommandResult r = run_zelk({"--image", damaged, "--lost", "-q", "--recursive"}, "", kUtf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("used  big.bin  A:\\LOST\\DIR"), std::string::npos) << r.out;
  // DCIM and its folder stay out: the root reaches them.
  EXPECT_EQ(r.out.find("100CAM"), std::string::npos) << r.out;
  const std::string out = dir_.file("out");
  r = run_zelk({"--image", damaged, "--lost", "--copy-to=" + out, "--recursive"}, "",
               kUtf8);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recovered 2, skipped 0"), std::string::npos) << r.out;
  EXPECT_EQ(must_run("cd " + quote(out) + "/LOST && cmp */big.bin " +
                     quote(dir_.file("big")) + " && cmp */Deep/Er/" + quote(kLongName) +
                     " " + quote(dir_.file("note")) + " && echo same"),
            "same\n");
}

TEST_F(ExfatLost, InPlaceIsRefusedAndANameOrPathTooAsOnFat) {
  CommandResult r = run_zelk({"--image", image_, "--lost", "--all=a"}, "", kUtf8);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "zelk: --lost recovers only with --copy-to")) << r.out << r.err;
  r = run_zelk({"--image", image_, "--lost", "-q", "A:\\DCIM"}, "", kUtf8);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "zelk: --lost takes a drive only")) << r.out << r.err;
}

}  // namespace
}  // namespace zelk::e2e
