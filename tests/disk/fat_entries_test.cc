// FAT12, FAT16 and FAT32 entry packing over a FAT held in memory, and which
// clusters count as free.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "volume/drive_context.h"
#include "os/byte_order.h"
#include "support/memory_fat.h"

namespace zelk {
namespace {

using test::ArrayFat;

// image is the FAT as it lies on disk and n the entry to read. expected is in the common form
// shared by the three types, so one constant serves for a bad cluster in each.
struct GetCase {
  const char* what;
  FatType type;
  std::vector<uint8_t> image;
  uint32_t n;
  Cluster expected;
};

// Shows a case by its label in test output instead of as raw object bytes.
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.what; }

class GetFatEntry : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetFatEntry, Reads) {
  const GetCase& c = GetParam();
  // The highest cluster, 0xFFF0, lies far beyond these tiny images, so it is the length of the
  // image that limits each read.
  ArrayFat fat(c.type, c.image, 0xFFF0);
  EXPECT_EQ(get_fat_entry(fat.context, c.n), c.expected) << c.what;
}

// A FAT12 entry n is taken from the 16-bit word at byte n * 3 / 2: the low 12 bits for an even n,
// the high 12 for an odd one. In F0 FF FF 03 40 00, entry 2 reads 0x4003 at byte 3 and gives
// 0x003; entry 3 reads 0x0040 at byte 4 and gives 0x004. An entry whose word does not fit in the
// image reads as kEndOfChain, so a chain walk stops there. FF7h and FF8h..FFFh are widened to the
// common constants, but FF0h and FF6h keep their 12-bit values.
INSTANTIATE_TEST_SUITE_P(
    Packing, GetFatEntry,
    ::testing::Values(
        GetCase{"12: even entry, low 12 bits",
                FatType::Fat12,
                {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                2,
                0x003},
        GetCase{"12: odd entry, high 12 bits",
                FatType::Fat12,
                {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                3,
                0x004},
        GetCase{
            "12: FF7h is bad", FatType::Fat12, {0, 0, 0, 0xF7, 0x0F, 0x00}, 2, kBadCluster},
        GetCase{"12: FFFh ends a chain",
                FatType::Fat12,
                {0, 0, 0, 0x00, 0xF0, 0xFF},
                3,
                kEndOfChain},
        GetCase{"12: FF8h ends a chain",
                FatType::Fat12,
                {0, 0, 0, 0xF8, 0x0F, 0x00},
                2,
                kEndOfChainFirst},
        GetCase{"12: FF6h stays reserved",
                FatType::Fat12,
                {0, 0, 0, 0xF6, 0x0F, 0x00},
                2,
                0x0FF6},
        GetCase{"12: FF0h stays reserved",
                FatType::Fat12,
                {0, 0, 0, 0x00, 0x00, 0xFF},
                3,
                0x0FF0},
        GetCase{
            "12: media entries 0 and 1", FatType::Fat12, {0xF0, 0xFF, 0xFF}, 1, kEndOfChain},
        GetCase{"12: last entry whose word fits",
                FatType::Fat12,
                {0, 0, 0, 0x21, 0x43, 0x65},
                3,
                0x654},
        GetCase{"12: word past the image's end",
                FatType::Fat12,
                {0, 0, 0, 0x21, 0x43},
                3,
                kEndOfChain},
        GetCase{
            "12: far beyond", FatType::Fat12, {0, 0, 0, 0, 0, 0}, 0xFFFFFFFF, kEndOfChain},
        GetCase{"16: word unchanged",
                FatType::Fat16,
                {0xF8, 0xFF, 0xFF, 0xFF, 0x34, 0x12},
                2,
                0x1234},
        GetCase{"16: FFF7h bad", FatType::Fat16, {0, 0, 0, 0, 0xF7, 0xFF}, 2, kBadCluster},
        GetCase{"16: half a word left", FatType::Fat16, {0, 0, 0, 0, 0x01}, 2, kEndOfChain},
        GetCase{"16: n * 2 would wrap 32 bits",
                FatType::Fat16,
                {0, 0, 0, 0, 0, 0},
                0x80000001,
                kEndOfChain},
        GetCase{"32: top four bits masked off", FatType::Fat32,
                {0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x00, 0xF0}, 2, 0x1234},
        GetCase{"32: 0FFFFFF7h bad", FatType::Fat32,
                {0, 0, 0, 0, 0, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0x0F}, 2, kBadCluster},
        GetCase{"32: reserved bits do not hide a free entry", FatType::Fat32,
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0}, 2, kFreeCluster},
        GetCase{"32: three bytes left", FatType::Fat32,
                {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, 2, kEndOfChain}));

// before and after are whole images, so a change to a neighbouring entry fails the case as surely
// as a wrong value does.
struct SetCase {
  const char* what;
  FatType type;
  std::vector<uint8_t> before;
  uint32_t n;
  Cluster value;
  std::vector<uint8_t> after;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class SetFatEntry : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFatEntry, StoresOnlyItsOwnBits) {
  const SetCase& c = GetParam();
  ArrayFat fat(c.type, c.before, 0xFFF0);
  set_fat_entry(fat.context, c.n, c.value);
  // committed() returns the FAT's bytes with the change in them, so the packing is checked without
  // going through get_fat_entry.
  EXPECT_EQ(fat.committed(), c.after) << c.what;
}

// A FAT12 write merges with the word already there. Entry 2 set to FFFFh turns 0x4003 into 0x4FFF,
// where the 4 belongs to entry 3; entry 3 set to ABCh turns 0x0040 into 0xABC0, where the low 0
// belongs to entry 2. A FAT32 write keeps the top four bits, so 0xA4332211 becomes 0xAFFFFFFF. A
// write to an entry that does not fit whole is dropped without a report, and the part that would
// fit stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Packing, SetFatEntry,
    ::testing::Values(SetCase{"12: FFFFh into entry 2 keeps entry 3",
                              FatType::Fat12,
                              {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                              2,
                              0xFFFF,
                              {0xF0, 0xFF, 0xFF, 0xFF, 0x4F, 0x00}},
                      SetCase{"12: odd entry keeps the even one's nibble",
                              FatType::Fat12,
                              {0, 0, 0, 0x03, 0x40, 0x00},
                              3,
                              0xABC,
                              {0, 0, 0, 0x03, 0xC0, 0xAB}},
                      SetCase{"12: value cut to 12 bits",
                              FatType::Fat12,
                              {0, 0, 0, 0, 0, 0},
                              2,
                              0xF123,
                              {0, 0, 0, 0x23, 0x01, 0}},
                      SetCase{"12: free again",
                              FatType::Fat12,
                              {0, 0, 0, 0xFF, 0xFF, 0xFF},
                              3,
                              0,
                              {0, 0, 0, 0xFF, 0x0F, 0x00}},
                      SetCase{"12: beyond the image is never written",
                              FatType::Fat12,
                              {1, 2, 3, 4, 5},
                              3,
                              0x0FFF,
                              {1, 2, 3, 4, 5}},
                      SetCase{"16: whole word",
                              FatType::Fat16,
                              {0, 0, 0, 0, 0, 0},
                              2,
                              0xFFFF,
                              {0, 0, 0, 0, 0xFF, 0xFF}},
                      SetCase{"16: beyond the image is never written",
                              FatType::Fat16,
                              {1, 2, 3, 4, 5},
                              2,
                              0xFFFF,
                              {1, 2, 3, 4, 5}},
                      SetCase{"32: the top four bits keep the disk's",
                              FatType::Fat32,
                              {0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0xA4},
                              2,
                              kEndOfChain,
                              {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAF}},
                      SetCase{"32: a cluster above 65535",
                              FatType::Fat32,
                              {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              2,
                              0x0123ABCD,
                              {0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB, 0x23, 0x01}}));

TEST(FatEntries, Fat16ImageBeyond64KbIsAddressedWhole) {
  // 200 sectors of 512 bytes.
  ArrayFat fat(FatType::Fat16, std::vector<uint8_t>(200 * 512, 0), 0xFFF0);
  // Entry 40000 starts at byte 80000, which cut to 16 bits would be 14464. The value's two bytes
  // differ, so the checks below also show their order.
  set_fat_entry(fat.context, 40000, 0x9C41);
  EXPECT_EQ(get_fat_entry(fat.context, 40000), 0x9C41u);
  EXPECT_EQ(get_fat_entry(fat.context, 51199), 0u);
  // 51200 * 2 = 102400 is exactly the image's size, so entry 51199 is the last one inside.
  EXPECT_EQ(get_fat_entry(fat.context, 51200), kEndOfChain);
  const std::vector<uint8_t>& bytes = fat.committed();
  EXPECT_EQ(bytes[80000], 0x41);
  EXPECT_EQ(bytes[80001], 0x9C);
}

TEST(FatEntries, TwelveBitEntriesAcrossAPageBorder) {
  // The FAT is read 64 KB a page: entry 43690 lies in bytes 65535 and
  // 65536, the second of which it shares with entry 43691.
  ArrayFat fat(FatType::Fat12, std::vector<uint8_t>(140 * 512, 0), 47000);
  set_fat_entry(fat.context, 43690, 0xABC);
  set_fat_entry(fat.context, 43691, 0x123);
  // A second write to 43690, after its neighbour is set, must change half of byte 65536 on the
  // next page and keep the other half.
  set_fat_entry(fat.context, 43690, 0xFF7);
  EXPECT_EQ(get_fat_entry(fat.context, 43690), kBadCluster);
  EXPECT_EQ(get_fat_entry(fat.context, 43691), 0x123u);
  EXPECT_EQ(get_fat_entry(fat.context, 43689), 0u);
  const std::vector<uint8_t>& bytes = fat.committed();
  EXPECT_EQ(bytes[65535], 0xF7);
  // The F is the top nibble of 43690's FF7h and the 3 the bottom nibble of 43691's 123h.
  EXPECT_EQ(bytes[65536], 0x3F);
  EXPECT_EQ(bytes[65537], 0x12);
}

TEST(FatEntries, FreeMeansInRangeZeroAndInUseByNothingLoaded) {
  // Entries 2..8: free, used, free, free, bad, free, free.
  ArrayFat fat(FatType::Fat16,
               {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xF7,
                0xFF, 0, 0, 0, 0},
               7);
  // Entries 4 and 7 are zero in the FAT, and these two sets alone make them count as taken.
  fat.context.directory_cluster.insert(4);
  fat.context.live_cluster.insert(7);
  // Entries 0 and 1 never count as free, though their values are not what decides it here. Entry 8
  // is zero too, but lies above the highest cluster, 7.
  const bool expected[] = {false, false, true,  false, false,
                           true,  false, false, false};
  for (uint32_t n = 0; n < 9; ++n) {
    EXPECT_EQ(cluster_is_free(fat.context, n), expected[n]) << "cluster " << n;
  }
  EXPECT_TRUE(is_directory_cluster(fat.context, 4));
  EXPECT_FALSE(is_directory_cluster(fat.context, 7));
  // A live cluster counts as reserved without being a directory cluster.
  EXPECT_TRUE(is_reserved_cluster(fat.context, 7));
  // A number far above the highest cluster is answered with false.
  EXPECT_FALSE(is_directory_cluster(fat.context, 100000));
}

TEST(FatEntries, DiscardGivesTheDiskBack) {
  ArrayFat fat(FatType::Fat12, {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00}, 3);
  set_fat_entry(fat.context, 2, 7);
  set_fat_entry(fat.context, 3, kEndOfChain);
  EXPECT_TRUE(fat.context.fat->changed());
  // Both changed entries must read as the image had them again, and changed() must go back to
  // false, or the dropped edits would still look pending.
  discard_fat_changes(fat.context);
  EXPECT_FALSE(fat.context.fat->changed());
  EXPECT_EQ(get_fat_entry(fat.context, 2), 3u);
  EXPECT_EQ(get_fat_entry(fat.context, 3), 4u);
}

// highest is the last cluster the scan may return; each type gets its own, as the entry sizes and
// ranges differ.
struct ZeroCase {
  FatType type;
  Cluster highest;
};

// The many-at-a-time scan agrees with a walk entry by entry, across page
// ends and at the upper bound.
TEST(FatEntries, NextZeroAgreesWithTheEntries) {
  for (const ZeroCase c : {ZeroCase{FatType::Fat12, 4000},
                           ZeroCase{FatType::Fat16, 65000},
                           ZeroCase{FatType::Fat32, 70000}}) {
    const uint32_t width = c.type == FatType::Fat32 ? 4 : 2;
    // Room for entries 0..highest + 1, so that one entry past the bound really exists. For FAT12
    // that is 4002 * 3 / 2 + 2 = 6005 bytes, rounded up below to 6144.
    const uint32_t table = c.type == FatType::Fat12 ? (c.highest + 2) * 3 / 2 + 2
                                                    : (c.highest + 2) * width;
    // Every byte starts as FFh, so the only zero entries are the ones set next.
    ArrayFat fat(c.type, std::vector<uint8_t>((table + 511) / 512 * 512, 0xFF),
                 c.highest, 512);
    // With pages of 64 KB, 16384 is the first entry of a FAT32 page and 32768 the first of a FAT16
    // page. For FAT12 the three numbers from 16383 up lie beyond its 6144 bytes, and those writes
    // do nothing.
    for (Cluster n : {Cluster{2}, Cluster{3}, Cluster{16383}, Cluster{16384},
                      Cluster{32768}, c.highest - 1, c.highest}) {
      set_fat_entry(fat.context, n, 0);
    }
    set_fat_entry(fat.context, c.highest + 1, 0);  // past the bound
    Cluster expected = 2;
    // Each round starts one past the zero found last. The final round starts at highest + 1, which
    // is also what next_zero returns when no zero is left in range.
    for (Cluster from = 2; from <= c.highest + 1; from = expected + 1) {
      expected = from;
      while (expected <= c.highest && get_fat_entry(fat.context, expected) != 0) {
        ++expected;
      }
      ASSERT_EQ(fat.context.fat->next_zero(from), expected) << from;
    }
  }
}

// A FAT32 larger than the pages kept (and a short last page): pages dropped
// and read again into the buffers of others show their own bytes, and a
// changed page survives every drop.
TEST(FatEntries, PagesReadAgainShowTheirOwnBytes) {
  // A 64 KB page holds 16384 FAT32 entries, so this makes 81 full pages and a short one.
  constexpr Cluster kHighest = 81 * 16384 + 1000;
  std::vector<uint8_t> table(((kHighest + 1) * 4 + 511) / 512 * 512);
  // Entry n holds n + 1, so no entry in range is zero and a page showing another page's bytes
  // gives a wrong number.
  for (Cluster n = 0; n <= kHighest; ++n) store_le32(table.data() + 4 * n, n + 1);
  ArrayFat fat(FatType::Fat32, std::move(table), kHighest, 512);
  // The only change, made in the first page before the walks that push it out.
  set_fat_entry(fat.context, 5, 0);
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass goes up through every entry, the second goes down from the top in steps of
    // 997, many to a page. Below 997 the unsigned subtraction wraps to a huge number, and n <=
    // kHighest then ends the loop.
    for (Cluster n = pass == 0 ? 6 : kHighest; n >= 6 && n <= kHighest;
         n = pass == 0 ? n + 1 : n - 997) {
      ASSERT_EQ(get_fat_entry(fat.context, n), n + 1) << n;
    }
  }
  // Entry 5 is zero only in memory, not in the table the FAT was built from, so finding it shows
  // that the changed page was not lost.
  EXPECT_EQ(fat.context.fat->next_zero(2), 5u);
  // No zero follows entry 5 within the bound; the zero padding that fills the last sector lies
  // above it and must not be taken for a free cluster.
  EXPECT_EQ(fat.context.fat->next_zero(6), kHighest + 1);
  EXPECT_TRUE(fat.context.fat->changed());
}

}  // namespace
}  // namespace zelk
