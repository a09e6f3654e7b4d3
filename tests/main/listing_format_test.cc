// The listing for scripts: JSON lines and CSV records, their quoting, and
// what the first cluster holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/first_cluster_kind.h"
#include "dialog/listing_format.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

using test::fat_date;
using test::fat_time;
using test::ImageBuilder;

// Checks the records a script would read, as whole output of run_zelk on small floppy images, and
// calls the quoting functions and the first-cluster test directly. run_listing sets the format and
// recursion, and switches the fake to a UTF-8 locale so that Shift-JIS names come out as UTF-8. It
// returns the console text, and stores the exit status only if the caller passes a pointer. card()
// supplies the image for both full-record tests: a plain run lists its two deleted root files, a
// recursive one also the file in DCIM.
std::string run_listing(const ImageBuilder& image, ListingFormat format,
                        std::vector<std::string> args, bool recursive = false,
                        int* status = nullptr) {
  FakePlatform fake;
  fake.add_image(image.build());
  fake.set_utf8_locale(true);
  PlatformScope scope(fake);
  RunOptions options;
  options.listing = format;
  options.recursive = recursive;
  const int s = run_zelk(fake.drives(), args, false, options);
  if (status != nullptr) *status = s;
  return fake.console_text();
}

TEST(ScriptListing, QuotingOfJsonAndCsv) {
  EXPECT_EQ(json_escaped("a\"b\\c\n\x01/é"), "a\\\"b\\\\c\\n\\u0001/é");
  EXPECT_EQ(csv_field("plain name.txt"), "plain name.txt");
  // A comma, a quote or a line end puts the field in quotes, and quotes inside are doubled; a
  // blank alone, as in the line above, does not.
  EXPECT_EQ(csv_field("a, b"), "\"a, b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

TEST(ScriptListing, FirstClusterKinds) {
  // A plain literal ends at its first zero byte, so cases that depend on their zeros are built
  // with an explicit length or from a run of zeros.
  struct Case {
    std::string bytes;
    const char* id;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF", "jpeg"},
      {"\x89PNG\r\n\x1A\n....", "png"},
      {std::string("PK\x03\x04\x14\x00", 6) + std::string(24, '\0'), "zip"},
      {"%PDF-1.7\n", "pdf"},
      {"\x1F\x8B\x08" + std::string(7, '\0'), "gzip"},
      {std::string("\x00\x00\x00\x18", 4) + "ftypmp42", "mp4"},
      {std::string("\x22\x9A-lh5-", 7) + std::string(30, '\0'), "lzh"},
      {"Hello, world.\r\nSecond line.\r\n", "text"},
      {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7", "shift-jis-text"},
      {std::string("\x00\x01\x02\x03\xFE\xFD\x80\x00", 8), "binary"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    // The id is a C string: STREQ compares the characters, where EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ(first_cluster_kind(
                     reinterpret_cast<const uint8_t*>(c.bytes.data()),
                     static_cast<uint32_t>(c.bytes.size()))
                     .id,
                 c.id)
        << c.id;
  }
}

ImageBuilder card() {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  // Seven bytes, which the records repeat as the size; the leading FF D8 FF is enough for the kind
  // "jpeg".
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 1, 2, 3};
  // FAT keeps seconds in steps of two, so the even 56 comes back unchanged in the records.
  image.file("IMG_0001.JPG", jpeg, {3}, true, 0, test::kAttrArchive,
             fat_date(2024, 5, 1), fat_time(12, 34, 56));
  // The bytes 96 7B are 本 in Shift-JIS. No date is given, and the zero fields are listed as they
  // are, as 1980-00-00, so a reader of the records must accept a month and day of 0.
  image.file("A\x96\x7b.TXT", test::text_bytes(10), {4}, true);
  const uint16_t sub = image.directory("DCIM", {6});
  image.file("NOTE.TXT", test::text_bytes(20), {7}, true, sub);
  return image;
}

// Both guesses are empty because the only live file in the root, LIVE.TXT, has a name of another
// shape. Each backslash of a path is doubled by the JSON escaping and once more by the C++
// literal.
TEST(ScriptListing, JsonLinesOneObjectPerEntry) {
  const std::string out = run_listing(card(), ListingFormat::kJson, {"-q"});
  EXPECT_EQ(out,
            "{\"path\":\"A:\\\\?MG_0001.JPG\",\"long_name\":\"\","
            "\"short_name\":\"?MG_0001.JPG\",\"size\":7,"
            "\"modified\":\"2024-05-01T12:34:56\",\"attributes\":\"a-----\","
            "\"first_cluster\":3,\"first_cluster_candidates\":[3],"
            "\"first_cluster_free\":true,\"first_cluster_holds\":\"jpeg\","
            "\"first_character_guess\":\"\"}\n"
            "{\"path\":\"A:\\\\?本.TXT\",\"long_name\":\"\","
            "\"short_name\":\"?本.TXT\",\"size\":10,"
            "\"modified\":\"1980-00-00T00:00:00\",\"attributes\":\"a-----\","
            "\"first_cluster\":4,\"first_cluster_candidates\":[4],"
            "\"first_cluster_free\":true,\"first_cluster_holds\":\"text\","
            "\"first_character_guess\":\"\"}\n");
}

// Recursion adds the directory column at the end of the header and of each record. CSV lines end
// with CR LF, JSON lines with LF alone, and backslashes are not doubled in CSV.
TEST(ScriptListing, CsvWithItsHeaderAndTheDirectoryOfATree) {
  const std::string out =
      run_listing(card(), ListingFormat::kCsv, {"-q"}, /*recursive=*/true);
  EXPECT_EQ(out,
            "path,long_name,short_name,size,modified,attributes,first_cluster,"
            "first_cluster_candidates,first_cluster_free,first_cluster_holds,"
            "first_character_guess,directory\r\n"
            "A:\\?MG_0001.JPG,,?MG_0001.JPG,7,2024-05-01T12:34:56,a-----,3,3,"
            "true,jpeg,,A:\\\r\n"
            "A:\\?本.TXT,,?本.TXT,10,1980-00-00T00:00:00,a-----,4,4,true,text,,"
            "A:\\\r\n"
            "A:\\DCIM\\?OTE.TXT,,?OTE.TXT,20,1980-00-00T00:00:00,a-----,7,7,"
            "true,text,,A:\\DCIM\\\r\n");
}

TEST(ScriptListing, TheGuessedFirstLetterIsItsOwnField) {
  auto image = ImageBuilder::floppy_1440();
  image.file("IMG_0001.JPG", test::text_bytes(100), {2});
  image.file("IMG_0002.JPG", test::text_bytes(100), {3}, true);
  const std::string out = run_listing(image, ListingFormat::kCsv, {"-q"});
  // Without recursion the guess is the last column, so the record ends right after it. The kind is
  // "text" in spite of the JPG extension, as it comes from the bytes of the cluster.
  EXPECT_NE(out.find(",text,I\r\n"), std::string::npos) << out;
}

// A script reads records only: an empty listing is no line at all.
TEST(ScriptListing, NothingToListIsNoLine) {
  auto image = ImageBuilder::floppy_1440();
  image.file("LIVE.TXT", test::text_bytes(100), {2});
  // Starts at a value other than the expected 0, so the check below shows that the run really
  // delivered its status.
  int status = -1;
  // The plain -q listing prints "No match." in this case, which a script would have to tell apart
  // from a record.
  EXPECT_EQ(run_listing(image, ListingFormat::kJson, {"-q"}, false, &status),
            "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zelk
