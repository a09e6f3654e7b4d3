// zelk -q on real images: exactly the deleted entries whose first cluster is
// still free, with sizes, dates and clusters that mtools reported before the
// files were deleted.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

// The three dates are passed to copy_in and make_directory and must come back unchanged in the
// listing. FAT stores years from 1980 and seconds in steps of two, so 1980-01-01 is the earliest
// date an entry can hold, and :58 survives the round trip where an odd second would not.
constexpr long k1980 = 315532800;   // 1980-01-01 00:00:00
constexpr long k2000 = 946684800;   // 2000-01-01 00:00:00
constexpr long k2009 = 1262303998;  // 2009-12-31 23:59:58

// Builds the attribute column expected for a directory: position 1 of what mtools reports is
// overwritten with 'd', so the string must have at least two characters.
std::string dir_column(const FatImage& image, const std::string& path) {
  std::string column = image.attributes(path);
  column[1] = 'd';
  return column;
}

// Six entries are made, five deleted and one new file written; the listing must then hold just
// OLD.TXT and SUB. HELLO.TXT's slot is reused, BIG.BIN's first cluster is taken, KEEP.TXT is live
// and EMPTY.DAT never had a cluster.
TEST(RealImageListing, Fat12FloppyRoot) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(900, 1));
  image.copy_in("::/BIG.BIN", random_bytes(5000, 2), k2000);
  image.copy_in("::/OLD.TXT", text_bytes(600, 3), k2009);
  image.copy_in("::/KEEP.TXT", text_bytes(100, 4));
  image.copy_in("::/EMPTY.DAT", "");
  image.make_directory("::/SUB", k1980);
  // Clusters and attributes are read while the entries are live, because the expected lines need
  // them after the deletion.
  const uint16_t big = image.clusters("::/BIG.BIN").front();
  const uint16_t old_first = image.clusters("::/OLD.TXT").front();
  const uint16_t sub = image.clusters("::/SUB").front();
  const std::string old_attributes = image.attributes("::/OLD.TXT");
  const std::string sub_attributes = dir_column(image, "::/SUB");
  image.remove("::/HELLO.TXT");
  image.remove("::/BIG.BIN");
  image.remove("::/OLD.TXT");
  image.remove("::/EMPTY.DAT");
  image.remove_directory("::/SUB");
  // Takes HELLO.TXT's slot and clusters and the first cluster of BIG.BIN,
  // whose entry survives but can no longer be brought back.
  image.copy_in("::/NEW.TXT", text_bytes(1500, 5));
  // NEW.TXT's 1500 bytes need three 512-byte clusters: the two that HELLO.TXT's 900 bytes used,
  // then the first of BIG.BIN. If the allocation fell elsewhere, BIG.BIN would still be listed and
  // the expected text would be wrong, so the test stops here.
  const std::vector<uint16_t> taken = image.clusters("::/NEW.TXT");
  ASSERT_EQ(taken.back(), big);

  // The lines follow the order of the directory slots, not name or date, and a directory's size is
  // 0.
  const std::string expected =
      entry_line("OLD.TXT", old_attributes, 600, k2009, old_first) +
      entry_line("SUB", sub_attributes, 0, k1980, sub);
  // No path, A:\*.* and a:/x.y all have to list the root, wherever the image option stands and in
  // either of its two forms.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--image", image.path(), "-q"},
        std::vector<std::string>{"-q", "A:\\*.*", "--image=" + image.path()},
        std::vector<std::string>{"--image", image.path(), "-q", "a:/x.y"}}) {
    // The last argument differs in each of the three calls, so it tells which one failed.
    SCOPED_TRACE(args[args.size() - 1]);
    CommandResult r = run_zelk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// A listing opens the image read-only and flushes nothing: root, who may
// open any file for writing, does not (strace shows the open), and a user
// who may only read a root-owned 0444 image lists it all the same.
TEST(RealImageListing, OpensTheImageReadOnlyAndFlushesNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root (setpriv to another user)";
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/HELLO.TXT", text_bytes(900, 1));
  const uint16_t hello = image.clusters("::/HELLO.TXT").front();
  const std::string attributes = image.attributes("::/HELLO.TXT");
  image.remove("::/HELLO.TXT");
  // The other user needs search permission on the temporary directory to reach the image at all;
  // with 0444 on the image, an open for writing would then fail for that user.
  must_run("chmod 0755 " + quote(dir.path()) + " && chmod 0444 " +
           quote(image.path()));
  const std::string expected =
      entry_line("HELLO.TXT", attributes, 900, kDefaultEpoch, hello);

  CommandResult user = run_shell(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
      quote(ZELK_BINARY) + " --image " + quote(image.path()) + " -q");
  EXPECT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(user.out, expected);
  // An empty stderr means the read-only image does not even cause a warning.
  EXPECT_EQ(user.err, "");

  // Skipping this late gives up only the strace half; the checks for the unprivileged user have
  // already run.
  if (run_shell("command -v strace").status != 0) {
    GTEST_SKIP() << "strace is missing (Debian package strace)";
  }
  const std::string trace = dir.file("trace");
  // Mode 0444 does not stop root, so a wrong open would succeed unnoticed and only the traced
  // flags can show it. Leak detection is switched off because LeakSanitizer does not work under
  // ptrace, which strace uses.
  CommandResult root = run_shell(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq "
      "-e trace=open,openat,fsync,fdatasync,syncfs,sync -o " +
      quote(trace) + " " + quote(ZELK_BINARY) + " --image " +
      quote(image.path()) + " -q");
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out, expected);
  const std::string calls = read_file(trace);
  size_t opens = 0;
  // strace prints the open flags after the path, so the text from each mention of the image to the
  // end of its line holds the flags of that call.
  for (size_t at = calls.find("floppy.img"); at != std::string::npos;
       at = calls.find("floppy.img", at + 1)) {
    const size_t end = calls.find('\n', at);
    const std::string rest = calls.substr(at, end - at);
    EXPECT_EQ(rest.find("O_RDWR"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("O_WRONLY"), std::string::npos) << rest;
    ++opens;
  }
  // Without a single match the loop above would check nothing and still pass.
  EXPECT_GT(opens, 0u) << calls;
  EXPECT_EQ(calls.find("sync("), std::string::npos) << calls;
}

// Finding nothing is not an error: the status stays 0 and the message goes to stdout.
TEST(RealImageListing, NothingToRecoverSaysNoMatch) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "floppy.img");
  image.copy_in("::/KEEP.TXT", text_bytes(700, 1));
  CommandResult r = run_zelk({"--image", image.path(), "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No match.\n");
}

// A subdirectory of two clusters (more entries than one cluster holds), so
// its deleted entries lie on both sides of a cluster boundary.
TEST(RealImageListing, Fat16Subdirectory) {
  TempDir dir;
  FatImage image = FatImage::fat16(dir, "fat16.img", 16384);
  // A directory entry takes 32 bytes. With "." and ".." the loop below makes per_cluster + 8
  // entries, eight more than one cluster holds; for 2048-byte clusters that is 72 entries against
  // 64.
  const uint32_t per_cluster = image.cluster_bytes() / 32;
  image.make_directory("::/DOCS");
  for (uint32_t i = 0; i < per_cluster + 6; ++i) {
    image.copy_in("::/DOCS/F" + std::to_string(100 + i) + ".TXT",
                  text_bytes(10, i));
  }
  ASSERT_EQ(image.clusters("::/DOCS").size(), 2u);
  image.copy_in("::/DOCS/LOST.TXT", text_bytes(5000, 7), k2009);
  image.copy_in("::/DOCS/GONE.BIN", random_bytes(3000, 8), k2000);
  image.copy_in("::/ROOT.TXT", text_bytes(100, 9));
  struct Deleted {
    std::string name;
    uint32_t size;
    long epoch;
    uint16_t cluster = 0;
    std::string attributes;
  };
  // Listed in slot order, since the expected text is built in this order. F105.TXT is the eighth
  // entry, in the first cluster; LOST.TXT and GONE.BIN come after the overflow, in the second.
  std::vector<Deleted> deleted = {{"F105.TXT", 10, kDefaultEpoch, 0, ""},
                                  {"LOST.TXT", 5000, k2009, 0, ""},
                                  {"GONE.BIN", 3000, k2000, 0, ""}};
  std::string expected;
  for (Deleted& d : deleted) {
    d.cluster = image.clusters("::/DOCS/" + d.name).front();
    d.attributes = image.attributes("::/DOCS/" + d.name);
    expected += entry_line(d.name, d.attributes, d.size, d.epoch, d.cluster);
  }
  const uint16_t root_cluster = image.clusters("::/ROOT.TXT").front();
  const std::string root_attributes = image.attributes("::/ROOT.TXT");
  // Deletion waits until the loop above has queried every file, and nothing is written afterwards,
  // so the first clusters stay free.
  for (const Deleted& d : deleted) image.remove("::/DOCS/" + d.name);
  image.remove("::/ROOT.TXT");

  // The name part never filters the listing.
  for (const char* argument :
       {"A:\\DOCS\\*.*", "A:\\DOCS\\*.TXT", "a:/docs/nothing.xyz"}) {
    SCOPED_TRACE(argument);
    CommandResult r = run_zelk({"--image", image.path(), "-q", argument});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  // The root listing shows its own entry only and does not descend into DOCS.
  CommandResult root = run_zelk({"--image", image.path(), "-q"});
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out, entry_line("ROOT.TXT", root_attributes, 100,
                                 kDefaultEpoch, root_cluster));
}

// Above 32 MB the sector count needs the 32-bit field, and a live file in
// front puts the directory and the deleted files past sector 65535.
TEST(RealImageListing, Fat16LargerThan32MB) {
  TempDir dir;
  FatImage image = FatImage::fat16(dir, "big.img", 40960);
  // 34 MB fill 69,632 sectors of 512 bytes, so whatever is allocated after this file starts beyond
  // sector 65535. The volume itself has 81,920 sectors.
  image.copy_in("::/FILL.BIN", std::string(34u << 20, 'x'));
  image.make_directory("::/DOCS");
  image.copy_in("::/DOCS/REPORT.TXT", text_bytes(10000, 1), k2009);
  image.copy_in("::/DOCS/KEEP.TXT", text_bytes(300, 2));
  image.copy_in("::/GONE.TXT", text_bytes(4000, 3), k2000);
  const uint16_t report = image.clusters("::/DOCS/REPORT.TXT").front();
  const uint16_t gone = image.clusters("::/GONE.TXT").front();
  // Confirms the premise of the test: the byte offset divided by 512 is the sector where
  // REPORT.TXT starts.
  ASSERT_GT(image.cluster_offset(report) / 512, 65535u);
  const std::string report_attributes = image.attributes("::/DOCS/REPORT.TXT");
  const std::string gone_attributes = image.attributes("::/GONE.TXT");
  image.remove("::/DOCS/REPORT.TXT");
  image.remove("::/GONE.TXT");

  CommandResult docs =
      run_zelk({"--image", image.path(), "-q", "A:\\DOCS\\*.*"});
  EXPECT_EQ(docs.status, 0) << docs.err;
  EXPECT_EQ(docs.out,
            entry_line("REPORT.TXT", report_attributes, 10000, k2009, report));
  CommandResult root = run_zelk({"--image", image.path(), "-q"});
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out,
            entry_line("GONE.TXT", gone_attributes, 4000, k2000, gone));
}

// On a partitioned image the volume is C:, not A: as on the floppy images, and it is also the
// default when no path is given. B.BIN stays live between the two deleted files and must not
// appear.
TEST(RealImageListing, PartitionedDiskIsDriveC) {
  TempDir dir;
  FatImage image = FatImage::partitioned(dir, "disk.img", 24);
  image.copy_in("::/A.TXT", text_bytes(3000, 1), k2000);
  image.copy_in("::/B.BIN", random_bytes(2500, 2));
  image.copy_in("::/C.DAT", random_bytes(700, 3), k2009);
  const uint16_t a = image.clusters("::/A.TXT").front();
  const uint16_t c = image.clusters("::/C.DAT").front();
  const std::string expected =
      entry_line("A.TXT", image.attributes("::/A.TXT"), 3000, k2000, a) +
      entry_line("C.DAT", image.attributes("::/C.DAT"), 700, k2009, c);
  image.remove("::/A.TXT");
  image.remove("::/C.DAT");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--image", image.path(), "-q"},
        std::vector<std::string>{"--image", image.path(), "-q", "C:\\*.*"}}) {
    SCOPED_TRACE(args.back());
    CommandResult r = run_zelk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
}  // namespace zelk::e2e

namespace zelk::e2e {
namespace {

// A path that ends in a live directory's name lists that directory, with
// "/" as a separator too; a listing that finds nothing says so when the
// directories below hold deleted entries.
TEST(RealImageListing, AFolderByItsPathAndTheNoteAboutBelow) {
  TempDir dir;
  FatImage image = FatImage::floppy(dir, "card.img");
  image.make_directory("::/DCIM");
  image.make_directory("::/DCIM/100CAM01");
  image.copy_in("::/DCIM/100CAM01/IMG_0001.JPG", random_bytes(700, 7));
  image.copy_in("::/DCIM/100CAM01/IMG_0002.JPG", random_bytes(300, 8));
  image.remove("::/DCIM/100CAM01/IMG_0002.JPG");
  // Upper and lower case, both separators and a trailing separator must all reach the same folder.
  for (const char* path : {"A:\\DCIM\\100CAM01", "A:/DCIM/100CAM01",
                           "A:\\dcim\\100cam01\\", "a:/DCIM/100CAM01/"}) {
    SCOPED_TRACE(path);
    const CommandResult r = run_zelk({"--image", image.path(), "-q", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // Deleting overwrites the first character of the name, which is therefore shown as "?".
    EXPECT_NE(r.out.find("?MG_0002.JPG"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Both folders hold only live entries. From the root the deleted file lies two levels down, so
  // the search behind the note has to go deeper than the direct subdirectories.
  for (const char* path : {"A:\\", "A:\\DCIM"}) {
    SCOPED_TRACE(path);
    const CommandResult r = run_zelk({"--image", image.path(), "-q", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No match.\n");
    // The note goes to stderr, which leaves stdout at exactly "No match.".
    EXPECT_EQ(r.err,
              "zelk: the directories below hold deleted entries; --recursive "
              "lists them\n");
  }
  // Nothing below either: "No match." alone.
  const CommandResult leaf =
      run_zelk({"--image", image.path(), "-q", "A:\\DCIM\\100CAM01\\X*.*"});
  // X*.* is just the name part; the folder listed is 100CAM01, which has no subdirectory for the
  // note to point to.
  EXPECT_EQ(leaf.err, "");
}

}  // namespace
}  // namespace zelk::e2e
