// The exFAT reader on volumes made by mkfs.exfat, written and deleted
// through exfat-fuse on a loop device, against what dump.exfat and
// fsck.exfat say of the same image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "e2e/e2e_support.h"
#include "exfat/cluster_chain.h"
#include "exfat/volume.h"
#include "support/loop_device.h"

namespace zelk::e2e {
namespace {

// Takes the first number after a colon that follows the label, hex or decimal; base 0 lets stoull
// read both. "Root Cluster (x): 5" gives 5. The label goes into the pattern unescaped, so it must
// hold no regex characters. A missing label fails the test and returns 0.
uint64_t dumped(const std::string& dump, const std::string& label) {
  std::smatch m;
  const std::regex line(label + R"([^\n]*?:\s*(0x[0-9a-fA-F]+|\d+))");
  if (!std::regex_search(dump, m, line)) {
    ADD_FAILURE() << "no " << label << " in\n" << dump;
    return 0;
  }
  return std::stoull(m[1].str(), nullptr, 0);
}

// Searches the root directory only and returns the first match, live or deleted. The pointer leads
// into v and is valid only while v.root.sets is unchanged.
const exfat::EntrySet* find(const exfat::Volume& v, const std::u16string& name) {
  for (const exfat::EntrySet& s : v.root.sets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Each test gets its own freshly formatted, unmounted image. A machine without the tools or
// /dev/fuse skips the test instead of failing it.
class ExfatFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v mkfs.exfat && command -v dump.exfat && "
                  "command -v fsck.exfat && command -v mount.exfat-fuse && "
                  "command -v fusermount3").status != 0) {
      GTEST_SKIP() << "exfatprogs, exfat-fuse or fuse3 is missing";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    image_ = dir_.file("card.img");
    mount_ = dir_.file("mnt");
    // The 4096-byte cluster size is fixed because the test derives its cluster counts from it.
    must_run("truncate -s 8M " + quote(image_) + " && mkfs.exfat -c 4096 " +
             quote(image_) + " >/dev/null && mkdir " + quote(mount_));
  }

  // Runs commands in the mounted volume; false when it cannot be mounted.
  bool in_mount(const std::string& commands) {
    // The fields left out keep their defaults, so the whole image is mounted writable.
    return in_exfat_mount({image_, mount_}, commands);
  }

  TempDir dir_;
  std::string image_;
  std::string mount_;
};

// Writes files in one mount and deletes some in a second, then compares the reader's view of the
// unmounted image with the exFAT tools.
TEST_F(ExfatFuse, DeletedSetsAsTheDriverLeftThem) {
  write_file(dir_.file("a"), random_bytes(10000, 1));
  write_file(dir_.file("b"), random_bytes(3000, 2));
  write_file(dir_.file("c"), random_bytes(6000, 3));
  // A name entry holds 15 characters, so 196 of them need 14 entries (13 would hold 195).
  const std::string long_name = std::string(40, 'x') + "\xc3\xa9\xe6\x97\xa5" +
                                std::string(150, 'y') + ".txt";  // 196 characters
  // frag.bin gets a second piece after other.bin: a FAT chain.
  const std::string d = quote(dir_.path()) + "/";
  if (!in_mount("cp " + d + "a contig.bin && cp " + d + "b frag.bin && cp " + d +
                "b other.bin && cat " + d + "c >> frag.bin && cp " + d + "b " +
                quote(long_name))) {
    GTEST_SKIP() << "no loop device, or exfat-fuse cannot mount";
  }
  // An assertion and not a skip: the same image has just been mounted once, so a failure here is a
  // real one.
  ASSERT_TRUE(in_mount("rm contig.bin frag.bin " + quote(long_name)));
  CommandResult fsck = run_shell("fsck.exfat -n " + quote(image_));
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  const std::string dump = must_run("dump.exfat " + quote(image_));

  const std::string bytes = read_file(image_);
  exfat::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  exfat::Volume v;
  const exfat::Fault f = exfat::open_volume(source, v);
  ASSERT_TRUE(f.ok()) << exfat::message(f);
  EXPECT_EQ(v.boot.cluster_heap_offset, dumped(dump, "Cluster Heap Offset"));
  EXPECT_EQ(v.boot.cluster_count, dumped(dump, "Cluster Count"));
  EXPECT_EQ(v.boot.root_cluster, dumped(dump, "Root Cluster"));
  EXPECT_EQ(v.boot.fat_offset, dumped(dump, "FAT Offset"));
  EXPECT_EQ(v.bitmap.first_cluster, dumped(dump, "Bitmap start cluster"));
  EXPECT_EQ(v.bitmap.free_count(v.boot.cluster_count), dumped(dump, "Free Clusters"));

  const exfat::EntrySet* contig = find(v, u"contig.bin");
  const exfat::EntrySet* frag = find(v, u"frag.bin");
  const exfat::EntrySet* other = find(v, u"other.bin");
  ASSERT_TRUE(contig && frag && other);
  for (const exfat::EntrySet* s : {contig, frag}) {
    EXPECT_TRUE(s->deleted);
    // exfat-fuse clears the in-use bits and leaves the live set's checksum.
    EXPECT_TRUE(s->checksum_ok);
    EXPECT_TRUE(s->name_hash_ok);
    EXPECT_TRUE(s->fault.ok()) << exfat::message(s->fault);
  }
  EXPECT_FALSE(other->deleted);
  EXPECT_TRUE(contig->no_fat_chain());
  EXPECT_EQ(contig->data_length, 10000U);
  EXPECT_EQ(contig->valid_data_length, 10000U);
  // 10000 bytes need three clusters of 4096. Without a FAT chain they lie in a row, so they can be
  // counted up from the first.
  for (uint32_t c = contig->first_cluster; c < contig->first_cluster + 3; ++c) {
    EXPECT_FALSE(v.bitmap.allocated(c)) << c;
  }
  EXPECT_FALSE(frag->no_fat_chain());
  // 3000 bytes copied plus 6000 appended.
  EXPECT_EQ(frag->data_length, 9000U);
  EXPECT_FALSE(v.bitmap.allocated(frag->first_cluster));
  // exfat-fuse zeroes the deleted chain's FAT entries: the chain is gone.
  uint32_t next = 1;
  // next starts at 1, so a call that left it untouched could not pass for the expected 0.
  ASSERT_TRUE(exfat::read_fat_entry(source, v.boot, frag->first_cluster, next).ok());
  EXPECT_EQ(next, 0U);
  // The live file's bytes are where its set says.
  std::string data(3000, '\0');
  // 3000 bytes fit in one cluster, so a single read at the first cluster covers the file.
  ASSERT_TRUE(source.read(v.boot.cluster_offset(other->first_cluster),
                          reinterpret_cast<uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(data, random_bytes(3000, 2));

  // The same name as long_name in UTF-16: the UTF-8 bytes c3 a9 are U+00E9 and e6 97 a5 are
  // U+65E5.
  std::u16string wide = std::u16string(40, u'x') + u"\u00e9\u65e5" +
                        std::u16string(150, u'y') + u".txt";
  const exfat::EntrySet* named = find(v, wide);
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->deleted);
  EXPECT_TRUE(named->fault.ok()) << exfat::message(named->fault);
}

}  // namespace
}  // namespace zelk::e2e
