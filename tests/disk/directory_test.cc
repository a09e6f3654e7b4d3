// Directories loaded through a path, written back, and the damaged volumes
// that must end with a message instead of a hang or a stray write.

#include "volume/directory.h"

#include <cstring>

#include "volume/sector_io.h"
#include "disk_fixture.h"

namespace zelk::test {
namespace {

// Builds small FAT volumes, loads directories from them by path and compares entries, cluster
// lists and sector transfers with values worked out by hand. A test fills `image` first and then
// calls open(), which mounts the built bytes, so later edits to `image` don't reach that drive.
// load_directory fills `list`, and write_directory puts the same clusters back from it. Unless a
// test replaces it, the image is a floppy with 512-byte clusters, 16 entries each.
class Directory : public DiskTest {
 protected:
  ImageBuilder image = ImageBuilder::floppy_1440();
  DriveContext context;
  DirectoryList list;

  void open() {
    add(image);
    open_drive(context, fake.drives(), 0);
  }
  // Loads the directory, which must end the program; gives the message.
  std::string refused(const char* directory, int status = 1) {
    std::string message;
    EXPECT_EQ(
        exit_status([&] { load_directory(list, context, directory); }, message),
        status);
    return message;
  }
};

TEST_F(Directory, RootDirectory) {
  image.file("HELLO.TXT", text_bytes(100), {2});
  open();
  size_t start = fake.transfers().size();
  load_directory(list, context, "\\");
  EXPECT_EQ(list.first_cluster, 0);
  EXPECT_EQ(list.entry_count, 224u);
  EXPECT_TRUE(list.clusters.empty());
  EXPECT_EQ(format_entry_name(list, 0), "HELLO.TXT");
  // The root follows the boot sector and two FATs of 9 sectors: 1 + 2 * 9 = 19. Its 224 entries of
  // 32 bytes take 7,168 bytes, or 14 sectors, read in one transfer.
  EXPECT_EQ(moves(transfers_since(start)),
            (std::vector<Move>{{false, 19, 14}}));
  EXPECT_EQ(count_directory_entries(context, 0), 224u);
}

TEST_F(Directory, ThroughASubdirectoryPath) {
  uint16_t docs = image.directory("DOCS", {10, 11});
  uint16_t old = image.directory("OLD", {20, 30, 25}, docs);
  image.file("A.TXT", text_bytes(10), {40}, false, old);
  open();
  size_t start = fake.transfers().size();
  load_directory(list, context, "\\docs\\Old");
  EXPECT_EQ(list.first_cluster, old);
  EXPECT_EQ(list.entry_count, 48u);
  EXPECT_EQ(list.clusters, (std::vector<Cluster>{20, 30, 25}));
  EXPECT_EQ(format_entry_name(list, 0), ".");
  EXPECT_EQ(format_entry_name(list, 1), "..");
  EXPECT_EQ(format_entry_name(list, 2), "A.TXT");
  const uint32_t data = image.first_data_sector();
  // The root is read once, then both clusters of DOCS, then OLD in chain order. Cluster n starts
  // at data + (n - 2), so 20, 30 and 25 give 18, 28 and 23. The FAT was read before `start`.
  EXPECT_EQ(moves(transfers_since(start)),
            (std::vector<Move>{{false, 19, 14},
                               {false, data + 8, 1},
                               {false, data + 9, 1},
                               {false, data + 18, 1},
                               {false, data + 28, 1},
                               {false, data + 23, 1}}));
  // Only the clusters of the directory finally loaded are marked.
  for (uint32_t c : {20u, 25u, 30u})
    EXPECT_TRUE(is_directory_cluster(context, c));
  for (uint32_t c : {10u, 11u, 40u})
    EXPECT_FALSE(is_directory_cluster(context, c));
  EXPECT_EQ(count_directory_entries(context, docs), 32u);

  // Loading another directory clears the marks.
  load_directory(list, context, "\\DOCS");
  EXPECT_TRUE(is_directory_cluster(context, 10));
  EXPECT_FALSE(is_directory_cluster(context, 20));
  load_directory(list, context, "\\");
  EXPECT_FALSE(is_directory_cluster(context, 10));
}

TEST_F(Directory, OnlyALiveDirectoryEntryNamesAComponent) {
  // Same name, in this order: a file, a deleted directory, a volume label,
  // and at last the directory.
  image.file("DOCS", text_bytes(10), {5});
  image.entry(0, "DOCS", kAttrDirectory, 6, 0, 0, 0, /*deleted=*/true);
  image.entry(0, "DOCS", kAttrVolume, 0, 0);
  uint16_t docs = image.directory("DOCS", {12});
  open();
  load_directory(list, context, "\\DOCS");
  // A wrong match would show here: the file starts at 5, the deleted entry at 6, and the label at
  // 0, which would lead to the root.
  EXPECT_EQ(list.first_cluster, docs);
  EXPECT_EQ(list.clusters, std::vector<Cluster>{12});
}

TEST_F(Directory, ComponentNotFound) {
  image.file("DOCS", text_bytes(10), {5});
  uint16_t docs = image.directory("WORK", {12});
  image.file("NOTES.TXT", text_bytes(10), {13}, false, docs);
  open();
  // Both numbers equal the entry count of the directory where the search failed: 224 in the root,
  // 16 in the single cluster of WORK. The path is shown whole, even when a middle component such
  // as OLD is the missing one.
  EXPECT_EQ(refused("\\DOCS"), "dir: irregal path or filename DOCS(224,224)\n");
  EXPECT_EQ(refused("\\WORK\\NOTES.TXT"),
            "dir: irregal path or filename WORK\\NOTES.TXT(16,16)\n");
  EXPECT_EQ(refused("\\WORK\\OLD\\X"),
            "dir: irregal path or filename WORK\\OLD\\X(16,16)\n");
}

TEST_F(Directory, EntriesAfterTheFirstNeverUsedOneAreNotSearched) {
  image.directory("DOCS", {12});
  std::vector<uint8_t>& bytes = image.bytes();
  const uint64_t slot0 = image.entry_offset(0, 0);
  const uint64_t slot3 = image.entry_offset(0, 3);
  // Slot 3 gets a good copy of DOCS, then slot 0 gets the first byte 00h, which ends a FAT
  // directory. The copy lies past that end, so the search must not reach it.
  std::memcpy(bytes.data() + slot3, bytes.data() + slot0, 32);
  bytes[slot0] = 0x00;
  open();
  EXPECT_EQ(refused("\\DOCS"), "dir: irregal path or filename DOCS(224,224)\n");
}

TEST_F(Directory, ComponentWithFirstClusterZeroLeadsToTheRoot) {
  uint16_t docs = image.directory("DOCS", {12});
  // In FAT, a .. entry whose parent is the root holds cluster 0, so 0 has to lead to the root and
  // not be turned into a data sector.
  image.entry(docs, "UP", kAttrDirectory, 0, 0);
  open();
  load_directory(list, context, "\\DOCS\\UP");
  EXPECT_EQ(list.first_cluster, 0);
  EXPECT_EQ(list.entry_count, 224u);
  EXPECT_TRUE(list.clusters.empty());
  EXPECT_FALSE(is_directory_cluster(context, 12));
}

TEST_F(Directory, BigSubdirectoryIsReadWholeAndWrittenBackFromTheSameOffsets) {
  // 40 clusters of 1 KB, not in disk order.
  image = ImageBuilder::fat16(20000, 2, 512);
  // 7 and 40 share no factor, so (k * 7) % 40 takes each value from 0 to 39 once: the chain runs
  // 100, 107, 114, 121, 128, 135, 102 and so on.
  std::vector<uint16_t> clusters;
  for (uint16_t k = 0; k < 40; ++k)
    clusters.push_back(static_cast<uint16_t>(100 + (k * 7) % 40));
  uint16_t big = image.directory("BIG", clusters);
  for (uint16_t k = 0; k < 40; ++k) {
    // Offset 1000 lies in the last entry of the cluster, clear of . and .. at the start of the
    // first one. The tag k later shows that the clusters were joined in chain order.
    image.cluster_data(clusters[k], {static_cast<uint8_t>(k)}, 1000);
  }
  open();
  load_directory(list, context, "\\BIG");
  ASSERT_EQ(list.entry_count, 40u * 1024 / 32);
  EXPECT_EQ(list.clusters, std::vector<Cluster>(clusters.begin(), clusters.end()));
  for (uint32_t k = 0; k < 40; ++k) EXPECT_EQ(list.entries[k * 1024 + 1000], k);

  // A recovery may change the FAT image before the write: the clusters read
  // are written, not the chain as it now stands.
  for (uint16_t c : clusters) set_fat_entry(context, c, 0);
  for (uint32_t k = 0; k < 40; ++k)
    list.entries[k * 1024 + 1001] = static_cast<uint8_t>(0x80 + k);
  size_t start = fake.transfers().size();
  int resets = fake.reset_count();
  write_directory(list, context);
  std::vector<Move> expected;
  for (uint16_t c : clusters) {
    // At two sectors a cluster, cluster 107 starts (107 - 2) * 2 = 210 sectors into the data
    // region.
    expected.push_back({true, image.first_data_sector() + (c - 2u) * 2, 2});
  }
  EXPECT_EQ(moves(transfers_since(start)), expected);
  // The whole write takes one disk reset, not one for each cluster.
  EXPECT_EQ(fake.reset_count(), resets + 1);
  for (uint32_t k = 0; k < 40; ++k) {
    EXPECT_EQ(fake.image()[image.cluster_offset(clusters[k]) + 1001], 0x80 + k);
  }
  EXPECT_EQ(big, clusters[0]);
}

TEST_F(Directory, WriteRootAndFlushFailures) {
  uint16_t docs = image.directory("DOCS", {12});
  open();
  load_directory(list, context, "\\");
  size_t start = fake.transfers().size();
  write_directory(list, context);
  EXPECT_EQ(moves(transfers_since(start)), (std::vector<Move>{{true, 19, 14}}));

  // Transfers are counted from 0 again after each such call. The root takes only number 0, and a
  // failed flush is reported under the name of the write before it.
  fake.fail_transfer_number(1, kWriteFault);  // the flush after the root
  std::string message;
  EXPECT_EQ(exit_status([&] { write_directory(list, context); }, message), 1);
  EXPECT_EQ(message, "write root: Error on writing\n");

  load_directory(list, context, "\\DOCS");
  fake.fail_transfer_number(1, kWriteFault);  // the flush after the cluster
  EXPECT_EQ(exit_status([&] { write_directory(list, context); }, message), 1);
  EXPECT_EQ(message,
            "write cluster " + std::to_string(docs) + ": Error on writing\n");
}

TEST_F(Directory, NoMemoryForADirectory) {
  image.directory("DOCS",
                  {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26});
  open();
  // The root takes 7,168 bytes, DOCS 7,680.
  fake.refuse_allocations_from(7500);
  load_directory(list, context, "\\");
  // The root fits under the limit, so the search gets as far as DOCS and fails on its 15 clusters
  // of 512 bytes. This message ends with the size; the one for the root has none.
  EXPECT_EQ(refused("\\DOCS"),
            "Error: no memory to read directory entries\n7680");
  fake.refuse_allocations_from(7000);
  EXPECT_EQ(refused("\\"), "Error: no memory to read directory entries\n");
}

// Damaged volumes.

TEST_F(Directory, ChainThatLoopsIsReadOnce) {
  image.directory("DOCS", {10, 11, 12});
  image.directory("SELF", {13});
  image.fat(12, 10);  // DOCS: 10 -> 11 -> 12 -> 10 ...
  image.fat(13, 13);  // SELF: 13 -> 13 ...
  open();
  load_directory(list, context, "\\DOCS");
  // The link from 12 back to 10 ends the list: a cluster already read is not taken again, which
  // leaves 3 clusters of 16 entries.
  EXPECT_EQ(list.clusters, (std::vector<Cluster>{10, 11, 12}));
  EXPECT_EQ(list.entry_count, 48u);
  EXPECT_EQ(count_directory_entries(context, 10), 48u);
  load_directory(list, context, "\\SELF");
  EXPECT_EQ(list.clusters, std::vector<Cluster>{13});
  EXPECT_EQ(count_directory_entries(context, 13), 16u);
}

TEST_F(Directory, DirectoryThatContainsItself) {
  uint16_t docs = image.directory("DOCS", {10});
  image.entry(docs, "AGAIN", kAttrDirectory, docs, 0);
  open();
  // Each component comes back to cluster 10, so loop detection has to start afresh for each
  // directory. Marks carried over from the step before would make cluster 10 look like a loop at
  // once.
  load_directory(list, context, "\\DOCS\\AGAIN\\AGAIN\\AGAIN");
  EXPECT_EQ(list.first_cluster, docs);
  EXPECT_EQ(list.clusters, std::vector<Cluster>{10});
  write_directory(list, context);
}

TEST_F(Directory, ChainLeavingTheDataRegionStops) {
  image.directory("DOCS", {10, 11});
  // One chain leaves above the highest cluster, the other below 2, the first data cluster. Neither
  // link is an end mark, yet the clusters before it are kept.
  image.fat(11, static_cast<uint16_t>(image.highest_cluster() + 1));
  image.directory("LOW", {20});
  image.fat(20, 1);
  open();
  load_directory(list, context, "\\DOCS");
  EXPECT_EQ(list.clusters, (std::vector<Cluster>{10, 11}));
  load_directory(list, context, "\\LOW");
  EXPECT_EQ(list.clusters, std::vector<Cluster>{20});
}

TEST_F(Directory, LiveEntryPointingOutsideTheDiskIsNoDirectory) {
  const uint16_t beyond = static_cast<uint16_t>(image.highest_cluster() + 1);
  image.entry(0, "BEYOND", kAttrDirectory, beyond, 0);
  image.entry(0, "ONE", kAttrDirectory, 1, 0);
  image.entry(0, "FAR", kAttrDirectory, 0xFFFF, 0);
  open();
  // An entry that points out of range is treated like a missing name, so the message is the usual
  // one with the root's 224 entries.
  for (const char* name : {"BEYOND", "ONE", "FAR"}) {
    EXPECT_EQ(refused((std::string("\\") + name).c_str()),
              std::string("dir: irregal path or filename ") + name + "(224,224)\n");
  }
}

TEST_F(Directory, SubdirectoryOutsideTheDiskIsRefused) {
  open();
  std::string message;
  EXPECT_EQ(exit_status([&] { load_subdirectory(list, context, 1); }, message),
            1);
  EXPECT_EQ(message, "dir: directory at cluster 1 lies outside the disk\n");
}

TEST_F(Directory, TruncatedImage) {
  image.directory("DOCS", {100});
  std::vector<uint8_t> bytes = image.build();
  // 25 sectors keep the boot sector, both FATs (1 to 18) and 6 of the root's 14 sectors, so the
  // drive opens and the root read fails.
  bytes.resize(25 * 512);
  add(bytes);
  open_drive(context, fake.drives(), 0);
  EXPECT_EQ(refused("\\"), "read root: Sectors cannot be found\n");

  FakePlatform second;
  PlatformScope inner(second);
  bytes = image.build();
  // The cut falls exactly where cluster 100 starts: the root is whole, and the failure has to name
  // the cluster.
  bytes.resize(image.cluster_offset(100));
  ASSERT_EQ(second.add_image(bytes), 1);
  DriveContext other;
  open_drive(other, second.drives(), 0);
  std::string said;
  try {
    load_directory(list, other, "\\DOCS");
    FAIL();
  } catch (const VolumeFailure& e) {
    EXPECT_EQ(e.status, 1);
    said = volume_message(e.volume);
  }
  EXPECT_EQ(second.console_text() + said,
            "read cluster 100: Sectors cannot be found\n");
}

TEST_F(Directory, HugeDirectoriesUpTo65536Entries) {
  // 32 KB clusters: 64 of them hold 65,536 entries, one more is too many.
  image = ImageBuilder::fat16(40000, 64, 512);
  // Each cluster holds 32,768 / 32 = 1,024 entries, so clusters 2 to 65 give 65,536, a count that
  // would wrap to 0 in 16 bits.
  std::vector<uint16_t> clusters;
  for (uint16_t c = 2; c < 2 + 64; ++c) clusters.push_back(c);
  image.directory("BIG", clusters);
  image.entry(2, "LAST", kAttrArchive, 0, 0);
  // LAST was put in slot 2, after . and .., and is copied to the very last slot. Finding it at
  // 65535 shows that the final cluster was loaded in its place.
  std::memcpy(image.bytes().data() + image.entry_offset(2, 65535),
              image.bytes().data() + image.entry_offset(2, 2), 32);
  open();
  load_directory(list, context, "\\BIG");
  EXPECT_EQ(list.entry_count, 65536u);
  EXPECT_EQ(list.clusters.size(), 64u);
  EXPECT_EQ(format_entry_name(list, 65535), "LAST");

  // A 65th cluster makes 65 * 1,024 = 66,560 entries. The drive opened above keeps its old bytes,
  // so the changed image is mounted on a second platform.
  image.fat(65, 66);
  image.fat(66, 0xFFFF);
  FakePlatform second;
  PlatformScope inner(second);
  ASSERT_EQ(second.add_image(image.build()), 1);
  DriveContext other;
  open_drive(other, second.drives(), 0);
  std::string said;
  try {
    load_directory(list, other, "\\BIG");
    FAIL();
  } catch (const VolumeFailure& e) {
    EXPECT_EQ(e.status, 1);
    said = volume_message(e.volume);
  }
  EXPECT_EQ(second.console_text() + said,
            "dir: directory at cluster 2 has 66560 entries, more than 65536\n");
}

}  // namespace
}  // namespace zelk::test
