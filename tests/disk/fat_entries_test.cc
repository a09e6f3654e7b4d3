// FAT12 and FAT16 entry packing over a FAT image in memory, and which
// clusters count as free.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/drive_context.h"

namespace zelk {
namespace {

// A context over a hand-made FAT image of exactly `bytes` bytes, so that
// the sanitizers see any access past its end.
struct FatImage {
  DriveParameters params;
  DriveContext context;

  FatImage(bool fat16, std::vector<uint8_t> bytes, uint16_t highest = 0) {
    params.highest_cluster_number =
        highest != 0 ? highest : static_cast<uint16_t>(fat16 ? 0x1000 : 0x0FF6);
    context.params = &params;
    context.is_fat16 = fat16 ? 1 : 0;
    context.fat_bytes = static_cast<uint32_t>(bytes.size());
    context.fat_image.reset(new uint8_t[bytes.size()]);
    std::memcpy(context.fat_image.get(), bytes.data(), bytes.size());
  }
  std::vector<uint8_t> bytes() const {
    return {context.fat_image.get(),
            context.fat_image.get() + context.fat_bytes};
  }
};

struct GetCase {
  const char* what;
  bool fat16;
  std::vector<uint8_t> image;
  uint32_t n;
  uint16_t expected;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.what; }

class GetFatEntry : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetFatEntry, Reads) {
  const GetCase& c = GetParam();
  FatImage fat(c.fat16, c.image);
  EXPECT_EQ(get_fat_entry(fat.context, c.n), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Packing, GetFatEntry,
    ::testing::Values(
        GetCase{"12: even entry, low 12 bits",
                false,
                {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                2,
                0x003},
        GetCase{"12: odd entry, high 12 bits",
                false,
                {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                3,
                0x004},
        GetCase{
            "12: FF7h is bad", false, {0, 0, 0, 0xF7, 0x0F, 0x00}, 2, 0xFFF7},
        GetCase{"12: FFFh ends a chain",
                false,
                {0, 0, 0, 0x00, 0xF0, 0xFF},
                3,
                0xFFFF},
        GetCase{"12: FF8h ends a chain",
                false,
                {0, 0, 0, 0xF8, 0x0F, 0x00},
                2,
                0xFFF8},
        GetCase{"12: FF6h stays reserved",
                false,
                {0, 0, 0, 0xF6, 0x0F, 0x00},
                2,
                0x0FF6},
        GetCase{"12: FF0h stays reserved",
                false,
                {0, 0, 0, 0x00, 0x00, 0xFF},
                3,
                0x0FF0},
        GetCase{
            "12: media entries 0 and 1", false, {0xF0, 0xFF, 0xFF}, 1, 0xFFFF},
        GetCase{"12: last entry whose word fits",
                false,
                {0, 0, 0, 0x21, 0x43, 0x65},
                3,
                0x654},
        GetCase{"12: word past the image's end",
                false,
                {0, 0, 0, 0x21, 0x43},
                3,
                0xFFFF},
        GetCase{
            "12: far beyond", false, {0, 0, 0, 0, 0, 0}, 0xFFFFFFFF, 0xFFFF},
        GetCase{"16: word unchanged",
                true,
                {0xF8, 0xFF, 0xFF, 0xFF, 0x34, 0x12},
                2,
                0x1234},
        GetCase{"16: FFF7h bad", true, {0, 0, 0, 0, 0xF7, 0xFF}, 2, 0xFFF7},
        GetCase{"16: half a word left", true, {0, 0, 0, 0, 0x01}, 2, 0xFFFF},
        GetCase{"16: n * 2 would wrap 32 bits",
                true,
                {0, 0, 0, 0, 0, 0},
                0x80000001,
                0xFFFF}));

struct SetCase {
  const char* what;
  bool fat16;
  std::vector<uint8_t> before;
  uint32_t n;
  uint16_t value;
  std::vector<uint8_t> after;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class SetFatEntry : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFatEntry, StoresOnlyItsOwnBits) {
  const SetCase& c = GetParam();
  FatImage fat(c.fat16, c.before);
  set_fat_entry(fat.context, c.n, c.value);
  EXPECT_EQ(fat.bytes(), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Packing, SetFatEntry,
    ::testing::Values(SetCase{"12: FFFFh into entry 2 keeps entry 3",
                              false,
                              {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00},
                              2,
                              0xFFFF,
                              {0xF0, 0xFF, 0xFF, 0xFF, 0x4F, 0x00}},
                      SetCase{"12: odd entry keeps the even one's nibble",
                              false,
                              {0, 0, 0, 0x03, 0x40, 0x00},
                              3,
                              0xABC,
                              {0, 0, 0, 0x03, 0xC0, 0xAB}},
                      SetCase{"12: value cut to 12 bits",
                              false,
                              {0, 0, 0, 0, 0, 0},
                              2,
                              0xF123,
                              {0, 0, 0, 0x23, 0x01, 0}},
                      SetCase{"12: free again",
                              false,
                              {0, 0, 0, 0xFF, 0xFF, 0xFF},
                              3,
                              0,
                              {0, 0, 0, 0xFF, 0x0F, 0x00}},
                      SetCase{"12: beyond the image is never written",
                              false,
                              {1, 2, 3, 4, 5},
                              3,
                              0x0FFF,
                              {1, 2, 3, 4, 5}},
                      SetCase{"16: whole word",
                              true,
                              {0, 0, 0, 0, 0, 0},
                              2,
                              0xFFFF,
                              {0, 0, 0, 0, 0xFF, 0xFF}},
                      SetCase{"16: beyond the image is never written",
                              true,
                              {1, 2, 3, 4, 5},
                              2,
                              0xFFFF,
                              {1, 2, 3, 4, 5}}));

TEST(FatEntries, Fat16ImageBeyond64KbIsAddressedWhole) {
  // 200 sectors of 512 bytes.
  FatImage fat(true, std::vector<uint8_t>(200 * 512, 0), 0xFFF0);
  set_fat_entry(fat.context, 40000, 0x9C41);
  EXPECT_EQ(get_fat_entry(fat.context, 40000), 0x9C41);
  EXPECT_EQ(fat.context.fat_image[80000], 0x41);
  EXPECT_EQ(fat.context.fat_image[80001], 0x9C);
  EXPECT_EQ(get_fat_entry(fat.context, 51199), 0);
  EXPECT_EQ(get_fat_entry(fat.context, 51200), kEndOfChain);
}

TEST(FatEntries, FreeMeansInRangeZeroAndNotTheLoadedDirectory) {
  // Entries 2..7: free, used, free, free, bad, free.
  FatImage fat(true,
               {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xF7,
                0xFF, 0, 0, 0, 0},
               6);
  fat.context.directory_cluster.assign(7, false);
  fat.context.directory_cluster[4] = true;
  const bool expected[] = {false, false, true,  false, false,
                           true,  false, false, false};
  for (uint32_t n = 0; n < 9; ++n) {
    EXPECT_EQ(cluster_is_free(fat.context, n), expected[n]) << "cluster " << n;
  }
  EXPECT_TRUE(is_directory_cluster(fat.context, 4));
  EXPECT_FALSE(is_directory_cluster(fat.context, 5));
  EXPECT_FALSE(is_directory_cluster(fat.context, 100000));
}

}  // namespace
}  // namespace zelk
