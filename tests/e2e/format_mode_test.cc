// Mode f with the real binary on cards made by make_format_card.py: photos
// (baseline, progressive, Exif, restart markers), an office-like zip, a
// zip, a PNG, a gzip file, a PDF and an MP4 in pieces between other files'
// clusters, other photos' among them, deleted with mtools. Each file that
// comes back is checked by its format's own tool and by its SHA-256
// against the original; the volume passes fsck.fat afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

// The files that prove, by their names before deletion.
const std::vector<std::string> kProven = {
    "P1.JPG",  "P2.JPG",  "P3.JPG",    "P4.JPG",   "P6.JPG",
    "DOC.DOCX", "ARC.ZIP", "PIC.PNG",  "DATA.GZ",  "PAPER.PDF",
    "CLIP.MP4", "NEW.JPG"};
// FAT32 only: P5.JPG's high word was cleared, LOW.JPG lies at its low word.
const std::vector<std::string> kProvenFat32 = {"P5.JPG", "LOW.JPG"};

// The format's own judge of a file: a status of 0 and no complaint.
std::string judge(const std::string& name, const std::string& path) {
  const std::string ext = name.substr(name.rfind('.') + 1);
  const std::string q = quote(path);
  if (ext == "JPG") return "djpeg -outfile /dev/null " + q + " 2>&1";
  if (ext == "PNG") {
    return std::string(ZELK_PIL_PYTHON) +
           " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' " + q;
  }
  if (ext == "ZIP" || ext == "DOCX") return "unzip -tqq " + q;
  if (ext == "GZ") return "gzip -t < " + q;
  if (ext == "PDF") return "qpdf --check " + q + " >/dev/null";
  if (ext == "MP4") return "ffprobe -v error " + q + " 2>&1";
  return "false";
}

std::string sha256(const std::string& path) {
  return must_run("sha256sum < " + quote(path)).substr(0, 64);
}

// The name a file comes back under: the batch gives '_' for the lost first
// character; a long name comes back whole.
std::string restored_name(const std::string& name) {
  if (name == "DOC.DOCX") return name;
  return "_" + name.substr(1);
}

class FormatCard : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    must_run(std::string(ZELK_PIL_PYTHON) + " " + quote(ZELK_MAKE_FORMAT_CARD) +
             " " + quote(dir_.path()) + " " + GetParam());
  }
  std::vector<std::string> proven() const {
    std::vector<std::string> names = kProven;
    if (std::string(GetParam()) == "fat32") {
      names.insert(names.end(), kProvenFat32.begin(), kProvenFat32.end());
    }
    return names;
  }
  std::string card() const { return dir_.file("card.img"); }
  std::string original(const std::string& name) const {
    return dir_.file(name);
  }
  // The file as it came back, checked by its format's tool and its hash.
  void expect_same(const std::string& name, const std::string& path) const {
    const CommandResult judged = run_shell(judge(name, path));
    EXPECT_EQ(judged.status, 0) << name << ": " << judged.out << judged.err;
    EXPECT_EQ(judged.out, "") << name;
    EXPECT_EQ(sha256(path), sha256(original(name))) << name;
  }

  TempDir dir_;
};

TEST_P(FormatCard, BatchInPlaceProvesEachFileAndSkipsTheRestWithReasons) {
  const CommandResult r =
      run_zelk({"--image", card(), "--all=f", "A:\\*.*"}, "");
  // The pads that held the holes and OLD.JPG are skipped: status 4.
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(shows(r, "A:\\?LD.JPG: skipped, its first cluster holds "
                       "another file's data\n"))
      << r.out;
  EXPECT_TRUE(shows(r, ": skipped, first cluster taken by _")) << r.out;
  // Nothing unproven is reported as done.
  for (const char* pad : {"TMP: done.", "?LD.JPG: done."}) {
    EXPECT_FALSE(shows(r, pad)) << r.out;
  }
  FatImage image = FatImage::open(card());
  const CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  for (const std::string& name : proven()) {
    const std::string back = dir_.file("back." + name);
    EXPECT_TRUE(shows(r, "A:\\" + restored_name(name) + ": done.\n"))
        << name << "\n" << r.out;
    write_file(back, image.read_back("::/" + restored_name(name)));
    expect_same(name, back);
  }
}

TEST_P(FormatCard, CopyOutOfEveryFileLeavesTheCardAsItWas) {
  const std::string before = read_file(card());
  const std::string out = dir_.file("rescued");
  const CommandResult r = run_zelk(
      {"--image", card(), "--copy-to=" + out, "--all=f", "A:\\*.*"}, "");
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(same_bytes(read_file(card()), before));
  for (const std::string& name : proven()) {
    expect_same(name, out + "/" + restored_name(name));
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FormatCard, testing::Values("fat16", "fat32"));

class FormatDialog : public FormatCard {};

TEST_P(FormatDialog, SaysWhatProvedTheFileBeforeDone) {
  const CommandResult r = run_zelk({"--image", card(), "A:\\?1.JPG"}, "yPf");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string shown = strip_escapes(r.out + r.err);
  const size_t seen =
      shown.find("a JPEG file by its signature: mode f proves its chain\n");
  const size_t proof = shown.find("proven: JPEG decodes to its end\n");
  const size_t done = shown.find("done.");
  EXPECT_NE(seen, std::string::npos) << shown;
  EXPECT_NE(proof, std::string::npos) << shown;
  EXPECT_LT(seen, proof);
  EXPECT_LT(proof, done);
  FatImage image = FatImage::open(card());
  EXPECT_EQ(image.check().status, 0);
  const std::string back = dir_.file("back.jpg");
  write_file(back, image.read_back("::/P1.JPG"));
  expect_same("P1.JPG", back);
}

TEST_P(FormatDialog, AsksBeforeKeepingWhatIsNotProvenAndOffersNoLoser) {
  const std::string before = read_file(card());
  // PAD21.TMP held the hole of ARC.ZIP's second piece: it begins inside
  // deflated data, with no format to prove it by.
  const CommandResult pad = run_zelk({"--image", card(), "A:\\?AD21.TMP"}, "yQfn");
  const std::string shown = strip_escapes(pad.out + pad.err);
  EXPECT_NE(shown.find("no file format known by its first cluster: chained "
                       "as binary by mode b\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("not proven: no file format known by its first cluster\n"
                       "keep the file? (Yes/No)>"),
            std::string::npos)
      << shown;
  // OLD.JPG claims NEW.JPG's first cluster: NEW.JPG is newer and proves.
  const CommandResult old = run_zelk({"--image", card(), "A:\\?LD.JPG"}, "y");
  EXPECT_TRUE(shows(old, "zelk: its first cluster holds another file's "
                         "data; not restored\n"))
      << old.out;
  EXPECT_FALSE(shows(old, "(y/n/q)? >")) << old.out;
  EXPECT_TRUE(same_bytes(read_file(card()), before));
}

INSTANTIATE_TEST_SUITE_P(Fat, FormatDialog, testing::Values("fat16"));

class HighWordDialog : public FormatCard {
 protected:
  // The first cluster plan.txt gives the file.
  uint32_t first_cluster(const std::string& name) const {
    std::istringstream plan(read_file(dir_.file("plan.txt")));
    std::string line;
    while (std::getline(plan, line)) {
      std::istringstream words(line);
      std::string file, state;
      uint32_t first = 0;
      if (words >> file >> state >> first && file == name) return first;
    }
    ADD_FAILURE() << "no plan line for " << name;
    return 0;
  }
};

// P5.JPG's entry lost its high word: of the clusters it may begin at, the
// one where it proves is offered before LOW.JPG's, which only begins with
// a JPEG signature.
TEST_P(HighWordDialog, OffersTheClusterWhereTheFileProvesFirst) {
  char proven[16];
  char low[16];
  std::snprintf(proven, sizeof proven, "%08XH", first_cluster("P5.JPG"));
  std::snprintf(low, sizeof low, "%08XH", first_cluster("LOW.JPG"));
  const CommandResult r = run_zelk({"--image", card(), "A:\?5.JPG"}, "yyPf");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string shown = strip_escapes(r.out + r.err);
  const size_t offered = shown.find(std::string(proven) +
                                    ", the file's first cluster (Yes/No/Quit)? >");
  EXPECT_NE(offered, std::string::npos) << shown;
  EXPECT_EQ(shown.find(std::string(low) + ", the file's first cluster"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("proven: JPEG decodes to its end\n"), std::string::npos)
      << shown;
  FatImage image = FatImage::open(card());
  EXPECT_EQ(image.check().status, 0);
  const std::string back = dir_.file("back.jpg");
  write_file(back, image.read_back("::/P5.JPG"));
  expect_same("P5.JPG", back);
}

INSTANTIATE_TEST_SUITE_P(Fat, HighWordDialog, testing::Values("fat32"));

}  // namespace
}  // namespace zelk::e2e
