// The exFAT reader over volumes built byte by byte: what an intact volume
// yields, and the error each kind of damage gets.

#include <gtest/gtest.h>

#include <functional>

#include "exfat/boot_region.h"
#include "exfat/cluster_chain.h"
#include "exfat/directory_listing.h"
#include "exfat/exfat_image.h"
#include "exfat/volume.h"
#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

using test::ExfatImage;

// The source exists only during this call, so what the tests check afterwards is what open_volume
// stored in the volume. A fault is returned, not asserted, because the damage cases expect one.
Fault open(ExfatImage& image, Volume& volume) {
  MemorySource source(image.bytes().data(), image.bytes().size());
  return open_volume(source, volume);
}

// Compares names exactly, without the up-case table, and returns the first match in listing order,
// deleted or live. The pointer leads into v.root.sets, so it must not be used after v is opened
// again.
const EntrySet* find(const Volume& v, const std::u16string& name) {
  for (const EntrySet& s : v.root.sets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(ExfatVolume, ReadsBootBitmapUpcaseAndSets) {
  ExfatImage image;
  image.add({u"Report.txt", 6, 1500, true, false});
  image.add({u"Gone Photo.JPG", 9, 700, true, true});
  image.add({u"Fragment.bin", 11, 1024, false, true});
  Volume v;
  // The second open runs only when the assertion fails, to put the fault into words.
  ASSERT_TRUE(open(image, v).ok()) << message(open(image, v));
  EXPECT_FALSE(v.boot.from_backup);
  EXPECT_EQ(v.boot.cluster_count, ExfatImage::kClusters);
  EXPECT_EQ(v.boot.cluster_bytes(), 512U);
  EXPECT_EQ(v.label, u"ZK");
  // No test adds a label: it is the third root entry of every image, which is why added sets start
  // at entry 3.
  EXPECT_EQ(v.upcase.upcase(u'q'), u'Q');
  EXPECT_EQ(v.upcase.upcase(u'\u00e9'), u'\u00e9');
  EXPECT_TRUE(v.bitmap.allocated(5));
  EXPECT_TRUE(v.bitmap.allocated(8));   // Report.txt: 6..8
  EXPECT_FALSE(v.bitmap.allocated(9));  // deleted
  // In use are 2 (bitmap), 3 (up-case), 4 and 5 (root) and 6 to 8 (Report.txt): 7 of 2008, leaving
  // 2001. The two deleted files must not count.
  EXPECT_EQ(v.bitmap.free_count(v.boot.cluster_count), ExfatImage::kClusters - 7);
  ASSERT_EQ(v.root.sets.size(), 3U);

  const EntrySet* live = find(v, u"Report.txt");
  ASSERT_NE(live, nullptr);
  EXPECT_FALSE(live->deleted);
  EXPECT_TRUE(live->fault.ok()) << message(live->fault);
  EXPECT_TRUE(live->no_fat_chain());
  EXPECT_EQ(live->first_cluster, 6U);
  EXPECT_EQ(live->data_length, 1500U);
  EXPECT_EQ(live->created.year(), 2024);
  EXPECT_EQ(live->created.month(), 3);
  EXPECT_EQ(live->created.day(), 5);
  EXPECT_EQ(live->created.hour(), 6);
  EXPECT_EQ(live->created.minute(), 7);
  // milliseconds() includes the seconds. exFAT stores steps of two seconds plus steps of 10 ms up
  // to 1990 ms, so 8370 is 4 * 2 s + 37 * 10 ms, and the odd second of 9370 below is 4 * 2 s + 137
  // * 10 ms.
  EXPECT_EQ(live->created.milliseconds(), 8370);
  EXPECT_EQ(live->created.utc_offset_minutes(), 120);
  EXPECT_EQ(live->modified.milliseconds(), 9370);
  EXPECT_EQ(live->modified.utc_offset_minutes(), -60);
  EXPECT_FALSE(live->accessed.has_utc_offset());

  // A deleted set keeps its whole name, and its checksum is that of the
  // live set.
  const EntrySet* gone = find(v, u"Gone Photo.JPG");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->deleted);
  // Deleting clears bit 7 of each entry's type byte (85h becomes 05h, C0h 40h, C1h 41h), so the
  // stored sum matches only when that bit is put back for the calculation.
  EXPECT_TRUE(gone->checksum_ok);
  EXPECT_TRUE(gone->name_hash_ok);
  EXPECT_TRUE(gone->fault.ok()) << message(gone->fault);
  const EntrySet* fragment = find(v, u"Fragment.bin");
  ASSERT_NE(fragment, nullptr);
  EXPECT_FALSE(fragment->no_fat_chain());
}

TEST(ExfatVolume, LongNameAcrossTheRootsClusterBoundary) {
  ExfatImage image;
  // Each one-letter name takes three entries: File, Stream Extension and one File Name. A cluster
  // holds 16 entries, so after four such sets the next File entry is the last one in cluster 4 and
  // its secondaries lie in cluster 5.
  image.add({u"a", 6, 10, true, false});
  image.add({u"b", 7, 10, true, false});
  image.add({u"c", 8, 10, true, false});
  image.add({u"d", 9, 10, true, false});  // entries 3..14
  const std::u16string name = u"A name of two File Name entries";
  const size_t at = image.add({name, 10, 10, true, true});
  EXPECT_EQ(at, 15U);  // entries 15..18: on into the root's second cluster
  Volume v;
  ASSERT_TRUE(open(image, v).ok());
  ASSERT_EQ(v.root.clusters, (std::vector<uint32_t>{4, 5}));
  const EntrySet* s = find(v, name);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->fault.ok()) << message(s->fault);
  // The name has 31 characters. At 15 to an entry that takes three File Name entries (15 + 15 +
  // 1), and File and Stream Extension make five.
  EXPECT_EQ(s->entry_count, 5U);
}

// One kind of damage: change runs on an image that already holds Report.txt at entries 3 to 5, and
// error is what the reader must then report, for the volume or for a set.
struct Damage {
  const char* name;
  std::function<void(ExfatImage&)> change;
  Error error;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class ExfatDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ExfatDamage, GetsItsError) {
  ExfatImage image;
  image.add({u"Report.txt", 6, 1500, true, false});
  GetParam().change(image);
  Volume v;
  const Fault f = open(image, v);
  // Damage to the volume makes the open itself fail. Damage to a set leaves the open successful
  // and shows in that set's own fault, so the first faulty set in listing order supplies the
  // error.
  Error got = f.error;
  if (f.ok()) {
    for (const EntrySet& s : v.root.sets) {
      if (!s.fault.ok()) { got = s.fault.error; break; }
    }
  }
  EXPECT_EQ(got, GetParam().error) << message(f);
}

// A boot sector field changed in both regions, so the backup cannot help.
std::function<void(ExfatImage&)> boot_field(size_t offset, uint32_t value, int bytes) {
  // Captures by value because the returned function runs long after the parameters are gone. Only
  // widths 1 and 4 are handled; another width would change nothing.
  return [=](ExfatImage& image) {
    if (bytes == 1) image.boot()[offset] = static_cast<uint8_t>(value);
    if (bytes == 4) store_le32(image.boot() + offset, value);
    // With both checksums right again, the reader gets as far as the field check. Without this the
    // case would end in a checksum error.
    image.seal_boots();
  };
}

// Most boot values lie just past a limit of this geometry. Shift 9 + 17 gives 2^26 bytes, over the
// 32 MB maximum. The FAT may not start before sector 24, and it ends at 24 + 16 = 40, so a heap at
// 30 lies inside it. 2008 clusters need (2008 + 2) * 4 = 8040 bytes of FAT, 16 sectors, where 2
// sectors hold 256 entries. Valid cluster numbers are 2 to 2009, so a root at 2010 is the first
// one outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDamage,
    ::testing::Values(
        Damage{"sector shift 8", boot_field(108, 8, 1), Error::BadSectorShift},
        Damage{"clusters of 64 MB", boot_field(109, 17, 1), Error::BadClusterShift},
        Damage{"three FATs", boot_field(110, 3, 1), Error::BadFatCount},
        Damage{"FAT inside the boot regions", boot_field(80, 12, 4), Error::BadFatOffset},
        Damage{"heap before the FAT ends", boot_field(88, 30, 4), Error::BadHeapOffset},
        Damage{"more clusters than the heap", boot_field(92, 5000, 4), Error::BadClusterCount},
        Damage{"FAT too short", boot_field(84, 2, 4), Error::BadFatLength},
        Damage{"root cluster 1", boot_field(96, 1, 4), Error::BadRootCluster},
        Damage{"root beyond the heap", boot_field(96, ExfatImage::kClusters + 2, 4),
               Error::BadRootCluster},
        Damage{"percent in use 101", boot_field(112, 101, 1), Error::BadPercentInUse},
        Damage{"second FAT active with one FAT", boot_field(106, 1, 1), Error::BadVolumeFlags},
        Damage{"no signature", boot_field(3, 'N', 1), Error::NotExfat},
        Damage{"both checksums", [](ExfatImage& i) {
                 // Both regions are hit, the backup starting at sector 12, and neither is sealed
                 // again. With the main one alone damaged the open would succeed from the backup.
                 i.boot()[200] ^= 1;
                 i.boot()[12 * 512 + 200] ^= 1;
               }, Error::BadBootChecksum},
        Damage{"bitmap shorter than the volume", [](ExfatImage& i) {
                 // Offset 24 is the bitmap's data length. 2008 clusters need 251 bytes; 100 bytes
                 // cover only 800.
                 store_le32(i.entry(0) + 24, 100);
               }, Error::BitmapTooShort},
        Damage{"no bitmap", [](ExfatImage& i) { i.entry(0)[0] = 0x01; }, Error::NoBitmap},
        Damage{"up-case checksum", [](ExfatImage& i) { i.cluster(3)[10] ^= 1; },
               Error::BadUpcaseChecksum},
        Damage{"up-case run past 65536", [](ExfatImage& i) {
                 // The table's last word is the length of its closing identity run. Raised to
                 // 65535, the run starts after the letters and so passes the last character.
                 std::vector<uint8_t> t = ExfatImage::upcase_bytes();
                 store_le16(&t[t.size() - 2], 0xFFFF);
                 std::copy(t.begin(), t.end(), i.cluster(3));
                 // The new checksum goes into the up-case entry, or the case would stop at
                 // BadUpcaseChecksum before the runs are looked at.
                 store_le32(i.entry(1) + 4, upcase_checksum(t.data(), t.size()));
               }, Error::BadUpcaseTable},
        Damage{"up-case table of odd length", [](ExfatImage& i) {
                 // Table entries are 16-bit, so one extra byte cannot be a whole one. The checksum
                 // is taken over the longer length, leaving the length as the only thing wrong.
                 const uint32_t len = static_cast<uint32_t>(ExfatImage::upcase_bytes().size()) + 1;
                 store_le32(i.entry(1) + 24, len);
                 store_le32(i.entry(1) + 4, upcase_checksum(i.cluster(3), len));
               }, Error::BadUpcaseTable},
        Damage{"root chain loops", [](ExfatImage& i) { store_le32(i.fat_entry(5), 4); },
               Error::ChainLoop},
        Damage{"root chain leaves the heap", [](ExfatImage& i) {
                 // Neither the end mark FFFFFFFFh nor a cluster from 2 to 2009.
                 store_le32(i.fat_entry(5), 0x0FFFFFF0);
               }, Error::ClusterOutOfRange},
        Damage{"set checksum", [](ExfatImage& i) { i.entry(5)[2] ^= 1; },
               Error::BadSetChecksum},
        Damage{"name hash", [](ExfatImage& i) {
                 // Keeps the set checksum right so that only the hash is wrong.
                 i.entry(4)[4] ^= 1;
                 // The set of Report.txt is three entries of 32 bytes, gathered here because the
                 // checksum runs over one continuous buffer. Its old value at bytes 2 and 3 of the
                 // File entry is not part of the sum.
                 uint8_t set[96];
                 for (int k = 0; k < 3; ++k) std::copy(i.entry(3 + k), i.entry(3 + k) + 32, set + 32 * k);
                 store_le16(i.entry(3) + 2, entry_set_checksum(set, 3, false));
               }, Error::BadNameHash},
        Damage{"name length past its entries", [](ExfatImage& i) { i.entry(4)[3] = 16; },
               Error::BadNameLength},
        Damage{"one secondary", [](ExfatImage& i) { i.entry(3)[1] = 1; },
               Error::BadSecondaryCount},
        Damage{"valid data beyond data length", [](ExfatImage& i) {
                 // 5000 exceeds the 1500 bytes of data length, but the set checksum is not
                 // renewed, so the checksum error is the one expected. The name length and
                 // secondary count cases break the sum too, yet get their own errors.
                 store_le32(i.entry(4) + 8, 5000);
               }, Error::BadSetChecksum}));

TEST(ExfatSets, NameOfMoreThan255Characters) {
  ExfatImage image;
  std::u16string name(255, u'x');
  image.add({name, 6, 10, true, true});
  // An 18th File Name entry: the set claims 270 characters of room.
  uint8_t* file = image.entry(3);
  // Byte 1 is the secondary count. 17 File Name entries (17 * 15 = 255) and the Stream Extension
  // make 18, so 19 takes in the entry right after the set.
  file[1] = 19;
  // 41h is a File Name entry with the in-use bit clear, to match the rest of this deleted set.
  image.entry(3 + 19)[0] = 0x41;
  Volume v;
  ASSERT_TRUE(open(image, v).ok());
  ASSERT_FALSE(v.root.sets.empty());
  EXPECT_EQ(v.root.sets[0].fault.error, Error::NameTooLong);
  EXPECT_EQ(v.root.sets[0].name.size(), 255U);
}

TEST(ExfatSets, DeletedSetCutByALiveOneStillListsBoth) {
  ExfatImage image;
  image.add({u"An old name of forty characters or so.txt", 6, 10, true, true});
  // A live set written over the deleted set's second File Name entry.
  ExfatImage other;
  other.add({u"New.txt", 7, 10, true, false});
  // The old name has 41 characters, so its set fills entries 3 to 7. The copy to 6 to 8 covers its
  // last two File Name entries and one entry beyond. Only entries are copied: cluster 7 stays
  // unmarked in this image's bitmap, which does not count as a fault of the new set.
  for (int k = 0; k < 3; ++k) std::copy(other.entry(3 + k), other.entry(3 + k) + 32, image.entry(6 + k));
  Volume v;
  ASSERT_TRUE(open(image, v).ok());
  ASSERT_EQ(v.root.sets.size(), 2U);
  EXPECT_TRUE(v.root.sets[0].deleted);
  // The File entry still promises four secondaries, but after two of them a live File entry turns
  // up.
  EXPECT_EQ(v.root.sets[0].fault.error, Error::SetCut);
  // What is left of the name: its first File Name entry.
  EXPECT_EQ(v.root.sets[0].name, u"An old name of ");
  EXPECT_EQ(v.root.sets[1].name, u"New.txt");
  EXPECT_TRUE(v.root.sets[1].fault.ok());
}

TEST(ExfatBoot, DamagedMainRegionFallsBackToTheBackup) {
  ExfatImage image;
  image.boot()[300] ^= 0xFF;  // main checksum no longer matches
  Volume v;
  ASSERT_TRUE(open(image, v).ok());
  EXPECT_TRUE(v.boot.from_backup);
  // VolumeFlags and PercentInUse are outside the checksum.
  ExfatImage flags;
  // Deliberately not sealed: if these bytes counted in the sum, the open would turn to the backup,
  // where neither is set.
  flags.boot()[106] = 2;
  flags.boot()[112] = 50;
  ASSERT_TRUE(open(flags, v).ok());
  // v still holds true here from the first open, so this also shows that opening again resets it.
  EXPECT_FALSE(v.boot.from_backup);
  EXPECT_TRUE(v.boot.dirty());
}

TEST(ExfatVolume, DeletedFolderListedFromItsSet) {
  ExfatImage image;
  image.add({u"Folder", 40, 1024, true, true, 0x10});
  // Its two contiguous clusters: one deleted file in the second.
  ExfatImage inner;
  inner.add({u"Inside.txt", 50, 100, true, true});
  // 96 bytes are the whole set: File, Stream Extension and one File Name entry. The set is built
  // in a second image because add() writes only to a root.
  std::copy(inner.entry(3), inner.entry(3) + 96, image.cluster(41));
  // The first cluster's entries are all of deleted kinds, so no 00h ends
  // the listing there.
  for (int k = 0; k < 16; ++k) image.cluster(40)[32 * k] = 0x01;
  Volume v;
  ASSERT_TRUE(open(image, v).ok());
  const EntrySet* folder = find(v, u"Folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->is_directory());
  MemorySource source(image.bytes().data(), image.bytes().size());
  DirectoryListing listing = list_directory(source, v.boot, place_of(*folder), &v.upcase);
  EXPECT_TRUE(listing.fault.ok()) << message(listing.fault);
  EXPECT_EQ(listing.clusters, (std::vector<uint32_t>{40, 41}));
  ASSERT_EQ(listing.sets.size(), 1U);
  EXPECT_EQ(listing.sets[0].name, u"Inside.txt");
  // The set's position is that of its File entry, here the first entry of cluster 41.
  EXPECT_EQ(listing.sets[0].where, v.boot.cluster_offset(41));
}

TEST(ExfatChains, ContiguousFatAndShort) {
  ExfatImage image;
  // Live and not contiguous, so add() writes the FAT chain 20, 21, 22 for its 1536 bytes.
  image.add({u"frag", 20, 1536, false, false});
  MemorySource source(image.bytes().data(), image.bytes().size());
  BootRegion boot;
  ASSERT_TRUE(read_boot_region(source, boot).ok());
  std::vector<uint32_t> clusters;
  ASSERT_TRUE(cluster_chain(source, boot, 20, false, 1536, 100, clusters).ok());
  EXPECT_EQ(clusters, (std::vector<uint32_t>{20, 21, 22}));
  // The length is rounded up: 1025 bytes need a third cluster. Nothing wrote FAT entries for 30 to
  // 32, and a contiguous run does not need them.
  ASSERT_TRUE(cluster_chain(source, boot, 30, true, 1025, 100, clusters).ok());
  EXPECT_EQ(clusters, (std::vector<uint32_t>{30, 31, 32}));
  // 2048 bytes need four clusters, but the chain ends after three. The output list is not emptied
  // on this failure.
  EXPECT_EQ(cluster_chain(source, boot, 20, false, 2048, 100, clusters).error,
            Error::ChainTooShort);
  EXPECT_EQ(clusters.size(), 3U);
  // The run would be 2008 to 2011, and the last cluster of the heap is 2009, so a valid start is
  // not enough.
  EXPECT_EQ(cluster_chain(source, boot, ExfatImage::kClusters, true, 2048, 100, clusters).error,
            Error::ClusterOutOfRange);
}

}  // namespace
}  // namespace zelk::exfat
