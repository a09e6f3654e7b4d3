// Long names beside numbered aliases ("~1", "~2"), the short names that
// fusefat writes whatever the long name is. The slots are built byte for
// byte as fusefat 0.1a leaves them on a floppy (FFFFh padding after the
// terminator, type 0, no cluster) and deleted as it deletes them (E5h over
// every slot and the entry). Whole runs keep their names in the listing,
// the batch, copy-out and the mounted view; a run with a slot missing, a
// wrong checksum or an entry between it and its alias does not. Last, a
// floppy that fusefat itself wrote.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/image_builder.h"

namespace zelk::e2e {
namespace {

using test::ImageBuilder;

constexpr char kUtf8[] = "C.UTF-8";

uint8_t checksum(const std::string& name11) {
  uint8_t sum = 0;
  for (char c : name11) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                               static_cast<uint8_t>(c));
  }
  return sum;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// A file as fusefat writes it: its slots, farthest first, then the alias
// "~number"; deleted as fusefat deletes. Returns the index of each slot
// and of the entry (the last).
std::vector<uint32_t> fusefat_file(ImageBuilder& image, uint16_t dir,
                                   const std::u16string& long_name,
                                   int number, const std::string& content,
                                   uint16_t cluster, bool deleted,
                                   uint8_t attribute = test::kAttrArchive) {
  std::string alias = "~" + std::to_string(number);
  alias.resize(11, ' ');
  std::u16string units = long_name;
  if (units.size() % 13 != 0) units += u'\0';
  while (units.size() % 13 != 0) units += u'\xFFFF';
  const auto count = static_cast<uint32_t>(units.size() / 13);
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16,
                                       18, 20, 22, 24, 28, 30};
  std::vector<uint32_t> at;
  for (uint32_t n = count; n >= 1; --n) {
    const uint32_t i = image.entry(dir, "SLOT       ", 0x0F, 0, 0);
    uint8_t* slot = image.bytes().data() + image.entry_offset(dir, i);
    std::fill(slot, slot + 32, 0);
    slot[0] = static_cast<uint8_t>(n == count ? n | 0x40 : n);
    if (deleted) slot[0] = 0xE5;
    slot[11] = 0x0F;
    slot[13] = checksum(alias);
    for (int k = 0; k < 13; ++k) {
      const char16_t u = units[(n - 1) * 13 + k];
      slot[kOffsets[k]] = static_cast<uint8_t>(u);
      slot[kOffsets[k] + 1] = static_cast<uint8_t>(u >> 8);
    }
    at.push_back(i);
  }
  const uint16_t date = test::fat_date(2026, 3, 14);
  const uint16_t time = test::fat_time(9, 26, 52);
  if ((attribute & test::kAttrDirectory) != 0) {
    at.push_back(image.entry(dir, alias, attribute, cluster, 0, date, time,
                             deleted));
  } else {
    at.push_back(image.file(alias, bytes_of(content), {cluster}, deleted, dir,
                            attribute, date, time));
  }
  return at;
}

// The volume: whole runs (kept) and broken ones (not), in the root and in
// a live folder whose own long name has a numbered alias.
std::string build_volume(const TempDir& dir) {
  ImageBuilder image = ImageBuilder::floppy_1440();
  fusefat_file(image, 0, u"hello world.txt", 1, "hello\n", 2, true);
  fusefat_file(image, 0, u"short.txt", 2, "live\n", 3, false);
  fusefat_file(image, 0, u"A really long name exceeding twenty six chars.txt",
               3, "four slots\n", 4, true);
  // 13 characters: no terminator shows that no slot is missing.
  fusefat_file(image, 0, u"abcdefghi.txt", 4, "full slot\n", 5, true);
  {
    // The far slot taken by a live file written later.
    const std::vector<uint32_t> at =
        fusefat_file(image, 0, u"far slot gone.txt", 5, "far\n", 6, true);
    uint8_t* far = image.bytes().data() + image.entry_offset(0, at[0]);
    std::fill(far, far + 32, 0);
    std::copy_n("NEW     TXT", 11, far);
    far[11] = test::kAttrArchive;
  }
  {
    const std::vector<uint32_t> at =
        fusefat_file(image, 0, u"wrong checksum.txt", 6, "sum\n", 7, true);
    image.bytes()[image.entry_offset(0, at[1]) + 13] ^= 1;
  }
  {
    // An 8.3 entry between the slots and their alias.
    const std::vector<uint32_t> at =
        fusefat_file(image, 0, u"gap before it.txt", 7, "gap\n", 8, true);
    uint8_t* entry = image.bytes().data() + image.entry_offset(0, at.back());
    std::vector<uint8_t> alias(entry, entry + 32);
    std::fill(entry, entry + 32, 0);
    std::copy_n("GAP     TXT", 11, entry);
    entry[11] = test::kAttrArchive;
    const uint32_t moved = image.entry(0, "SPARE      ", 0, 0, 0);
    std::copy(alias.begin(), alias.end(),
              image.bytes().data() + image.entry_offset(0, moved));
  }
  fusefat_file(image, 0, u"Dir_Two", 8, "", 9, false, test::kAttrDirectory);
  image.chain({9});
  for (const char* dots : {".          ", "..         "}) {
    const uint32_t i = image.entry(9, "DOTS       ", test::kAttrDirectory,
                                   dots[1] == '.' ? 0 : 9, 0);
    std::copy_n(dots, 11, image.bytes().data() + image.entry_offset(9, i));
  }
  fusefat_file(image, 9, u"Inside file.txt", 1, "inside\n", 10, true);
  fusefat_file(image, 9, u"UPPER.TXT", 2, "upper\n", 11, false);
  // fusefat's last file stays live: it writes 00h, not E5h, over the
  // entries it deletes at the end of a directory.
  fusefat_file(image, 0, u"last one.txt", 9, "last\n", 12, false);

  const std::string path = dir.path() + "/fusefat.img";
  const std::vector<uint8_t> bytes = image.build();
  write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

const char* const kKept[] = {"hello world.txt",
                             "A really long name exceeding twenty six chars.txt",
                             "Dir_Two/Inside file.txt"};
const char* const kNotKept[] = {"abcdefghi.txt", "far slot gone.txt",
                                "wrong checksum.txt", "gap before it.txt"};

TEST(NumberedAliases, WholeRunsKeepTheirNamesInListingAndBatch) {
  TempDir dir;
  const std::string path = build_volume(dir);
  const CommandResult listing = run_zelk(
      {"--image", path, "-q", "--recursive", "--format=json", "A:\\"}, "",
      kUtf8);
  ASSERT_EQ(listing.status, 0) << listing.err;
  for (const char* name : kKept) {
    const std::string base = std::string(name).substr(
        std::string(name).rfind('/') + 1);
    EXPECT_NE(listing.out.find("\"long_name\":\"" + base + "\""),
              std::string::npos)
        << base << "\n" << listing.out;
  }
  for (const char* name : kNotKept) {
    EXPECT_EQ(listing.out.find(name), std::string::npos) << name;
  }
  const CommandResult batch = run_zelk(
      {"--image", path, "--all=a", "--recursive", "A:\\*.*"}, "", kUtf8);
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_NE(batch.out.find("A:\\Dir_Two\\Inside file.txt: done."),
            std::string::npos)
      << batch.out;
  // mtools reads the restored runs as the names of their aliases, which
  // it does only when their checksum holds: the "~" came back.
  const FatImage image = FatImage::open(path);
  const std::string root = must_run("LC_ALL=C.UTF-8 mdir -i " + quote(path) +
                                    " ::/");
  for (const char* name :
       {"hello world.txt", "A really long name exceeding twenty six chars.txt"}) {
    EXPECT_NE(root.find(name), std::string::npos) << name << "\n" << root;
  }
  EXPECT_EQ(image.read_back("::/Dir_Two/Inside file.txt"), "inside\n");
  for (const char* name : kNotKept) {
    EXPECT_EQ(root.find(name), std::string::npos) << name;
  }
  const CommandResult fsck = image.check();
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(NumberedAliases, CopyOutAndTheMountedViewNameWholeRuns) {
  TempDir dir;
  const std::string path = build_volume(dir);
  const std::string before = read_file(path);
  const std::string out = dir.path() + "/out";
  const CommandResult copy = run_zelk({"--image", path, "--copy-to=" + out,
                                       "--all=a", "--recursive", "A:\\*.*"},
                                      "", kUtf8);
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(read_file(out + "/hello world.txt"), "hello\n");
  EXPECT_EQ(read_file(out + "/Dir_Two/Inside file.txt"), "inside\n");
  const std::string copied = must_run("cd " + quote(out) + " && find . | sort");
  for (const char* name : kNotKept) {
    EXPECT_EQ(copied.find(name), std::string::npos) << name << "\n" << copied;
  }
  EXPECT_EQ(read_file(path), before);

  if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
      run_shell("command -v fusermount3 && command -v mountpoint").status != 0) {
    GTEST_SKIP() << "no FUSE here for the mounted view";
  }
  const std::string mnt = dir.path() + "/mnt";
  const CommandResult view = run_shell(
      "mkdir -p " + quote(mnt) + "\n" + quote(ZELK_BINARY) + " --image " +
      quote(path) + " --mount=" + quote(mnt) + " </dev/null 2>/dev/null &\n"
      "pid=$!\n"
      "n=0; until mountpoint -q " + quote(mnt) + "; do\n"
      "  n=$((n+1)); if [ $n -gt 300 ] || ! kill -0 $pid; then exit 3; fi\n"
      "  sleep 0.1; done\n"
      "(cd " + quote(mnt) + " && find . -path ./.zelk -prune -o -print | sort)\n"
      "fusermount3 -u " + quote(mnt) + "; wait $pid\n");
  ASSERT_EQ(view.status, 0) << view.out << view.err;
  for (const char* name : kKept) {
    EXPECT_NE(view.out.find(std::string("./") + name + "\n"), std::string::npos)
        << name << "\n" << view.out;
  }
  for (const char* name : {"short.txt", "Dir_Two/UPPER.TXT", "last one.txt"}) {
    EXPECT_NE(view.out.find(std::string("./") + name + "\n"), std::string::npos)
        << name << "\n" << view.out;
  }
  for (const char* name : kNotKept) {
    EXPECT_EQ(view.out.find(name), std::string::npos) << name;
  }
}

// The same names through fusefat itself, where it and FUSE are here.
TEST(NumberedAliases, AFloppyThatFusefatWroteKeepsItsNames) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
      run_shell("command -v fusefat && command -v fusermount3 && "
                "command -v mountpoint")
              .status != 0) {
    GTEST_SKIP() << "fusefat or FUSE is missing here";
  }
  TempDir dir;
  const FatImage image = FatImage::floppy(dir, "fusefat.img");
  const std::string mnt = dir.path() + "/mnt";
  const CommandResult wrote = run_shell(
      "mkdir -p " + quote(mnt) + "\n"
      "fusefat -f -o rw+ " + quote(image.path()) + " " + quote(mnt) +
      " >/dev/null 2>&1 &\n"
      "pid=$!\n"
      "n=0; until mountpoint -q " + quote(mnt) + "; do\n"
      "  n=$((n+1)); if [ $n -gt 300 ] || ! kill -0 $pid; then exit 3; fi\n"
      "  sleep 0.1; done\n"
      "cd " + quote(mnt) + "\n"
      "echo hello > 'hello world.txt'\n"
      "echo live > short.txt\n"
      "echo four > 'A really long name exceeding twenty six chars.txt'\n"
      "mkdir Dir_Two && echo inside > 'Dir_Two/Inside file.txt'\n"
      "echo keep > Dir_Two/keep.txt\n"
      // fusefat writes 00h, not E5h, over deleted entries at the end of a
      // directory: a live file stays last.
      "echo last > 'last one.txt'\n"
      "rm 'hello world.txt' 'A really long name exceeding twenty six "
      "chars.txt' 'Dir_Two/Inside file.txt'\n"
      "cd /\n"
      "fusermount3 -u " + quote(mnt) + "; wait $pid\n");
  ASSERT_EQ(wrote.status, 0) << wrote.out << wrote.err;
  // What fusefat wrote: numbered aliases beside the long names.
  EXPECT_NE(must_run("mdir -i " + quote(image.path()) + " ::/").find("~2 "),
            std::string::npos);

  const std::string out = dir.path() + "/out";
  const CommandResult copy =
      run_zelk({"--image", image.path(), "--copy-to=" + out, "--all=a",
                "--recursive", "A:\\*.*"},
               "", kUtf8);
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_EQ(read_file(out + "/hello world.txt"), "hello\n");
  EXPECT_EQ(read_file(out + "/A really long name exceeding twenty six chars.txt"),
            "four\n");
  EXPECT_EQ(read_file(out + "/Dir_Two/Inside file.txt"), "inside\n");
}

}  // namespace
}  // namespace zelk::e2e
