// The format checks on whole, cut and spliced files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/format_check.h"
#include "formats/format_search.h"
#include "formats/jpeg.h"
#include "formats/fixture_files.h"

namespace zelk {
namespace {

using Kind = FormatVerdict::Kind;
using test::format_file;

// Foreign clusters are laid at multiples of this size, and the seam scores are asked for with the
// same size, so a score's index matches a splice position.
constexpr uint32_t kCluster = 2048;

struct FileCase {
  const char* file;
  // Compared with the name in the table of formats, and also used to pick which foreign file is
  // spliced in.
  const char* format;
};

const FileCase kFiles[] = {
    {"baseline.jpg", "JPEG"}, {"progressive.jpg", "JPEG"}, {"exif.jpg", "JPEG"},
    {"restart.jpg", "JPEG"},  {"mpf.jpg", "JPEG"},         {"image.png", "PNG"},
    {"data.gz", "GZIP"},
};

class WholeFile : public testing::TestWithParam<FileCase> {};

TEST_P(WholeFile, IsProvenByTheFormatItsSignatureNames) {
  const auto bytes = format_file(GetParam().file);
  const FileFormat* f = identify_format(bytes);
  // An assertion that stops the test, since the lines after it dereference the pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, GetParam().format);
  const FormatVerdict v = f->check(bytes);
  EXPECT_EQ(v.kind, Kind::kProven) << v.text;
  EXPECT_EQ(v.format_end, bytes.size());
}

TEST_P(WholeFile, CutShortIsTruncated) {
  auto bytes = format_file(GetParam().file);
  // Keeps the first three fifths, so 10000 bytes become 6000; the signature at the head stays and
  // still picks the format.
  bytes.resize(bytes.size() * 3 / 5);
  const FormatVerdict v = identify_format(bytes)->check(bytes);
  EXPECT_EQ(v.kind, Kind::kTruncated) << v.text;
}

// A foreign cluster over one of the file's: the check fails, and not before
// the foreign bytes begin.
TEST_P(WholeFile, ForeignTextClusterInsideBreaksItThere) {
  auto bytes = format_file(GetParam().file);
  const auto text = format_file("text.txt");
  // Rounds down to the cluster boundary nearest the middle: 50000 bytes hold 24 whole clusters, so
  // the foreign one goes to 12 * 2048 = 24576.
  const size_t at = bytes.size() / kCluster / 2 * kCluster;
  std::copy_n(text.begin(), kCluster, bytes.begin() + at);
  const FormatVerdict v = identify_format(bytes)->check(bytes);
  EXPECT_NE(v.kind, Kind::kProven) << v.text;
  // Truncated is accepted too. For a broken file only a lower bound holds, as a decoder may take
  // some foreign bytes for its own data before it complains.
  if (v.kind == Kind::kBroken) {
    EXPECT_GE(v.bad_offset, at) << v.text;
  }
}

// Another photo's entropy-coded data spliced in and the file's own end
// pushed out: nothing decodes wrong, but the end does not land at the size.
TEST_P(WholeFile, AnotherFilesClustersInsideAreNotProven) {
  auto bytes = format_file(GetParam().file);
  // The donor carries the same kind of coding, so its bytes are harder to tell apart: a photo for
  // a photo, and deflate data for PNG and GZIP alike.
  const auto other = format_file(std::string(GetParam().format) == "JPEG" ? "other.jpg"
                                 : std::string(GetParam().format) == "PNG" ? "data.gz"
                                                                           : "image.png");
  const size_t at = bytes.size() / kCluster / 2 * kCluster;
  const size_t size = bytes.size();
  // Takes the donor's clusters 4 and 5, well past its header, so the donor needs at least 12288
  // bytes. The insertion moves the file's own tail back by 4096 bytes, which the resize then
  // drops.
  bytes.insert(bytes.begin() + at, other.begin() + 4 * kCluster, other.begin() + 6 * kCluster);
  bytes.resize(size);
  const FormatVerdict v = identify_format(bytes)->check(bytes);
  EXPECT_NE(v.kind, Kind::kProven) << v.text;
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeFile, testing::ValuesIn(kFiles),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so baseline.jpg becomes baseline_jpg.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(Jpeg, PaddingAfterEoiProvesAndDataAfterItBreaks) {
  auto bytes = format_file("baseline.jpg");
  const size_t end = bytes.size();
  bytes.resize(end + 3000, 0x00);
  FormatVerdict v = check_jpeg(bytes);
  EXPECT_EQ(v.kind, Kind::kProven) << v.text;
  EXPECT_EQ(v.format_end, end);
  // One byte inside the zero padding; the verdict must point at this byte, not at the start of the
  // padding.
  bytes[end + 100] = 'x';
  v = check_jpeg(bytes);
  EXPECT_EQ(v.kind, Kind::kBroken);
  EXPECT_EQ(v.bad_offset, end + 100);
}

TEST(Jpeg, MpfImageBrokenBreaksTheFile) {
  auto bytes = format_file("mpf.jpg");
  if (bytes.empty()) GTEST_SKIP() << "this Pillow writes no MPF files";
  // On the intact file the verdict's text shows that the second image was looked at as well.
  EXPECT_NE(check_jpeg(bytes).text.find("MPF image"), std::string::npos);
  // The second image's SOI is the last FFD8FF.
  size_t second = 0;
  // Starts at 3 to pass over the file's own SOI, and has no break so that the last match wins.
  for (size_t i = 3; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) second = i;
  ASSERT_GT(second, 0u);
  // Puts an SOI marker two thirds into the second image: with it at 30000 in a file of 60000, the
  // marker lands at 50000. The first image stays whole, so the failure has to come from the
  // second.
  bytes[second + (bytes.size() - second) * 2 / 3] = 0xFF;
  bytes[second + (bytes.size() - second) * 2 / 3 + 1] = 0xD8;
  EXPECT_EQ(check_jpeg(bytes).kind, Kind::kBroken);
}

TEST(Jpeg, RestartMarkerOutOfSequenceIsPlacedExactly) {
  auto bytes = format_file("restart.jpg");
  // The tenth restart marker, renumbered.
  size_t seen = 0, at = 0;
  // The count comes last in the condition, so it rises only on a restart marker.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7 && ++seen == 10) {
      at = i;
      break;
    }
  ASSERT_GT(at, 0u);
  // Adding 3 modulo 8 keeps the byte within D0 to D7 but always changes it: D1 becomes D4, D6
  // becomes D1.
  bytes[at + 1] = static_cast<uint8_t>(0xD0 + ((bytes[at + 1] - 0xD0 + 3) & 7));
  const FormatVerdict v = check_jpeg(bytes);
  EXPECT_EQ(v.kind, Kind::kBroken);
  EXPECT_EQ(v.bad_offset, at) << v.text;
}

// The hard case: another photo's data in place of two clusters decodes
// without a complaint; the content breaks at that boundary and nowhere
// before it.
TEST(Jpeg, SeamScoresShowWhereAnotherPhotosDataBegins) {
  const auto whole = format_file("baseline.jpg");
  const auto clean = jpeg_seam_scores(whole, kCluster);
  ASSERT_GT(clean.size(), 10u);
  // Starts at 1 because no cluster comes before the first to form a seam with it.
  for (size_t i = 1; i < clean.size(); ++i) EXPECT_LT(clean[i], kSeamBreak) << i;
  auto spliced = whole;
  const auto other = format_file("other.jpg");
  const size_t k = clean.size() / 2;
  // Copies from the same position in the other photo; k is at least 5 here, so its header stays
  // out.
  std::copy_n(other.begin() + k * kCluster, 2 * kCluster, spliced.begin() + k * kCluster);
  const auto scores = jpeg_seam_scores(spliced, kCluster);
  EXPECT_GE(scores[k], kSeamBreak);
  // Stops before k, as later seams follow foreign data and say nothing about the file's own
  // content.
  for (size_t i = 1; i < k; ++i) EXPECT_LT(scores[i], kSeamBreak) << i;
}

TEST(Table, ExtensionsAndSignatures) {
  ASSERT_NE(format_for_extension("JPG"), nullptr);
  EXPECT_STREQ(format_for_extension("JPG")->name, "JPEG");
  EXPECT_STREQ(format_for_extension("png")->name, "PNG");
  EXPECT_STREQ(format_for_extension("gz")->name, "GZIP");
  EXPECT_EQ(format_for_extension("txt"), nullptr);
  EXPECT_EQ(format_for_extension(""), nullptr);
  const auto text = format_file("text.txt");
  EXPECT_EQ(identify_format(text), nullptr);
  // The first two bytes of a JPEG alone are too few to name a format.
  const uint8_t short_head[] = {0xFF, 0xD8};
  EXPECT_EQ(identify_format(short_head), nullptr);
}

}  // namespace
}  // namespace zelk
