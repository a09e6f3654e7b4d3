// The lost first letter guessed from the names beside the entry: offered as
// the default of the question, taken by --all and named in its lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "volume/directory.h"
#include "dialog/first_letter_guess.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::ImageBuilder;

// Builds floppy images with one live name or more beside deleted ones and checks which first
// letter is offered for a deleted name. The first test loads the root directory itself and calls
// guess_first_letter; the other two go through run_zelk, once with scripted keys and once with
// all_mode set, and then search the fake's image bytes for the restored name. That search uses the
// directory's raw form, eight name bytes and three extension bytes with no dot.
bool holds(const std::vector<uint8_t>& image, const std::string& raw) {
  return std::search(image.begin(), image.end(), raw.begin(), raw.end()) !=
         image.end();
}

// A live IMG_0001.JPG beside two deleted photos of one cluster each.
ImageBuilder camera_folder() {
  auto image = ImageBuilder::floppy_1440();
  image.file("IMG_0001.JPG", test::text_bytes(300), {2});
  image.file("IMG_0002.JPG", test::text_bytes(300), {0x10}, true);
  image.file("IMG_0003.JPG", test::text_bytes(300), {0x11}, true);
  return image;
}

TEST(FirstLetterGuess, FromTheShapeOfTheNamesBeside) {
  // A guess of 0 means no letter is offered. B2.TXT expects 'A', the letter of its live neighbour,
  // since a deleted entry no longer holds its own.
  struct Case {
    std::vector<std::string> live;
    std::string deleted;
    uint8_t guess;
  } cases[] = {
      {{"IMG_0001.JPG", "IMG_0107.JPG"}, "IMG_0002.JPG", 'I'},
      {{"DSC01234.JPG"}, "DSC09999.JPG", 'D'},
      {{"IMG_0001.JPG", "JMG_0002.JPG"}, "IMG_0003.JPG", 0},  // they disagree
      {{"IMG_0001.PNG"}, "IMG_0002.JPG", 0},                  // another shape
      {{"A1.TXT"}, "B2.TXT", 'A'},
      {{"12345678.TXT"}, "22345678.TXT", 0},                  // digits only
  };
  for (const Case& c : cases) {
    auto image = ImageBuilder::floppy_1440();
    uint16_t cluster = 2;
    for (const std::string& name : c.live) {
      image.file(name, test::text_bytes(10), {cluster++});
    }
    // The index returned for the deleted entry is what guess_first_letter uses to find it in the
    // loaded list.
    const uint32_t at = image.file(c.deleted, test::text_bytes(10), {0x20}, true);
    FakePlatform fake;
    fake.add_image(image.build());
    PlatformScope scope(fake);
    DriveContext context;
    DirectoryList list;
    open_drive(context, fake.drives(), 0);
    load_directory(list, context, "\\", {});
    EXPECT_EQ(guess_first_letter(list, at), c.guess) << c.deleted;
    free_directory(list);
    close_drive(context);
  }
}

TEST(FirstLetterGuess, EnterTakesTheGuessAtTheQuestion) {
  FakePlatform fake;
  fake.add_image(camera_folder().build());
  // One pair of keys for each deleted photo: y to recover it, then its first letter. Enter accepts
  // the offered I, while n is typed in its place, so the second photo does not come back as
  // IMG_0003.JPG.
  fake.answer("y\ryn");
  PlatformScope scope(fake);
  EXPECT_EQ(run_zelk(fake.drives(), {"A:\\*.JPG"}, false), 0);
  const std::string out = fake.console_text();
  EXPECT_NE(out.find("the names beside it begin with I: Enter takes it\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(holds(fake.image(), "IMG_0002JPG")) << out;
  EXPECT_FALSE(holds(fake.image(), "IMG_0003JPG")) << out;
}

TEST(FirstLetterGuess, AllTakesItAndSaysSo) {
  FakePlatform fake;
  fake.add_image(camera_folder().build());
  PlatformScope scope(fake);
  RunOptions options;
  // No keys are queued in this test; the mode set here has to answer for both photos.
  options.all_mode = 'a';
  EXPECT_EQ(run_zelk(fake.drives(), {"A:\\*.JPG"}, false, options), 0);
  const std::string out = fake.console_text();
  EXPECT_NE(out.find("IMG_0002.JPG: done. (first character I guessed from "
                     "the names beside it)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(holds(fake.image(), "IMG_0002JPG"));
  EXPECT_TRUE(holds(fake.image(), "IMG_0003JPG"));
}

}  // namespace
}  // namespace zelk
