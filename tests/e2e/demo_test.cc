// The demo floppy and the README's walk-through of it: the listing the
// README shows, and the answers it gives, recover every file whole.

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

// Each test gets a new fixture object, so SetUp builds the image and the originals again and the
// changes one recovery makes to the floppy never reach another test.
class DemoFloppy : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(quote(std::string(ZELK_SOURCE_DIR) + "/demo/make-demo-image") +
             " " + quote(image_) + " " + quote(dir_.file("originals")) +
             " >/dev/null");
  }

  // The file is read out of the image through mtools, not zelk, and compared with the copy that
  // the script left in the originals directory.
  void expect_recovered(const std::string& name) {
    FatImage image = FatImage::open(image_);
    EXPECT_EQ(image.read_back("::/" + name),
              read_file(dir_.file("originals/" + name)))
        << name;
  }

  TempDir dir_;
  // This initializer calls dir_.file, so image_ must stay declared after dir_; members are
  // initialized in declaration order.
  std::string image_ = dir_.file("demo.img");
};

TEST_F(DemoFloppy, ListingIsTheOneInTheReadme) {
  const std::string readme =
      read_file(std::string(ZELK_SOURCE_DIR) + "/README.md");
  const std::string command = "$ zelk --image floppy.img -q\n";
  const size_t start = readme.find(command);
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start);
  // Starts after the newline that ends the command and stops at the closing fence, leaving just
  // the listing to compare byte for byte.
  const std::string shown =
      readme.substr(start + command.size(), end - start - command.size());

  CommandResult r = run_zelk({"--image", image_, "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shown);
}

TEST_F(DemoFloppy, WalkThroughAnswersRecoverEveryFile) {
  CommandResult r = run_zelk({"--image", image_, "A:\\*.TXT"}, "yHyyRaySt");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"HELLO.TXT", "REPORT.TXT", "STORY.TXT"}) {
    expect_recovered(name);
  }
  // Matching contents do not prove a sound file system, so fsck also checks the repaired volume.
  CommandResult fsck = FatImage::open(image_).check();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(DemoFloppy, ManualAnswersOfTheReadmeRecoverTheStory) {
  CommandResult r = run_zelk({"--image", image_, "A:\\STORY.TXT"}, "ymnnynyy");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_recovered("STORY.TXT");
}

}  // namespace
}  // namespace zelk::e2e
