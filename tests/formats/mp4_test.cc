// The ISO base media check on files made by ffmpeg: H.264 (and HEVC) with
// moov at the end and, with +faststart, at the start; one with an audio
// track interleaved.

#include "formats/mp4.h"

#include <gtest/gtest.h>

#include "formats/format_files.h"

namespace zelk::test {
namespace {

using Kind = FormatVerdict::Kind;

// Encodes short test clips with ffmpeg once for the suite, then runs check_mp4 on their bytes
// whole, spliced, cut short and with fields overwritten. The suite setup leaves its results in
// static members: the directory, whether the clips are usable and whether an HEVC clip exists.
// SetUp reads them before each test and skips it unless the clips are ready, so file() can rely on
// a live directory. Tests work on bytes read back into memory, so the clips on disk stay as
// encoded.
class Mp4Files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) return;
    dir_ = new TempDir;
    const std::string d = dir_->path();
    const std::string ff = "ffmpeg -nostdin -loglevel error -y -f lavfi -i ";
    const std::string video = "testsrc=duration=2:size=160x120:rate=10";
    // Without libx264 the clips fall back to MPEG-4 video. With it, -g 5 puts at most 5 frames
    // between key frames, so the 20 frames of a 2 second clip at 10 per second hold at least four.
    const bool x264 = run_shell("ffmpeg -hide_banner -encoders | grep -q libx264");
    const std::string h264 = x264 ? " -c:v libx264 -preset veryfast -g 5 " : " -c:v mpeg4 ";
    // The chain stops at the first command that fails and leaves ready_ false. other.mp4 differs
    // in length and frame size, as it is the donor of foreign clusters and not a file under test.
    ready_ = run_shell(ff + video + h264 + d + "/end.mp4") &&
             run_shell(ff + video + h264 + "-movflags +faststart " + d + "/start.mp4") &&
             run_shell(ff + video + " -f lavfi -i sine=duration=2" + h264 +
                       "-c:a aac -shortest " + d + "/audio.mp4") &&
             run_shell(ff + "testsrc=duration=3:size=176x144:rate=10" + h264 + d + "/other.mp4") &&
             run_shell(ff + video + h264 + "-f mov " + d + "/clip.mov");
    // HEVC is optional: a missing encoder or a failed run drops hevc.mp4 from files() and leaves
    // ready_ as it was.
    hevc_ = run_shell("ffmpeg -hide_banner -encoders | grep -q libx265") &&
            run_shell(ff + video + " -c:v libx265 -x265-params log-level=none -tag:v hvc1 " + d +
                      "/hevc.mp4");
    for (const char* f : {"end.mp4", "start.mp4", "audio.mp4", "clip.mov"})
      ready_ = ready_ && run_shell("ffprobe -v error " + d + "/" + f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A failed encode or ffprobe run ends here just as a missing tool does: the tests skip instead
    // of failing.
    if (!ready_) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  }
  static std::vector<uint8_t> file(const std::string& name) {
    return read_file(dir_->file(name));
  }
  static std::vector<std::string> files() {
    std::vector<std::string> out = {"end.mp4", "start.mp4", "audio.mp4", "clip.mov"};
    if (hevc_) out.push_back("hevc.mp4");
    return out;
  }
  static TempDir* dir_;
  static bool ready_;
  static bool hevc_;
};
TempDir* Mp4Files::dir_ = nullptr;
bool Mp4Files::ready_ = false;
bool Mp4Files::hevc_ = false;

TEST_F(Mp4Files, WholeFilesProve) {
  for (const std::string& name : files()) {
    const auto bytes = file(name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(mp4_signature(bytes)) << name;
    const FormatVerdict v = check_mp4(bytes);
    EXPECT_EQ(v.kind, Kind::kProven) << name << ": " << v.text << " at " << v.bad_offset;
    // The end must be the last byte whether moov or mdat closes the file.
    EXPECT_EQ(v.format_end, bytes.size()) << name;
    std::cout << "[ verdict  ] " << name << ": " << v.text << "\n";
  }
}

TEST_F(Mp4Files, ASplicedClusterBreaksNearIt) {
  const auto other = file("other.mp4");
  const auto noise = pseudo_random(64 * 1024, 5);
  for (const std::string& name : files()) {
    const auto bytes = file(name);
    for (size_t cluster : {512u, 2048u}) {
      // Pointers, not copies, so that the label below can tell the donors apart by address.
      for (const auto* foreign : {&noise, &other}) {
        const SpliceFigures f = splice_everywhere(check_mp4, bytes, cluster, *foreign, 16 * 1024);
        std::cout << "[ figures  ] " << name << " cluster " << cluster
                  << (foreign == &noise ? " random" : " other mp4") << ": " << f.str() << "\n";
      }
    }
  }
}

TEST_F(Mp4Files, TruncatedFilesAreNotProven) {
  for (const char* name : {"end.mp4", "start.mp4"}) {
    const auto bytes = file(name);
    // The last box differs between the two files: a cut by one byte shortens moov in end.mp4 and
    // the media data in start.mp4.
    for (size_t keep : {size_t{20}, bytes.size() / 3, bytes.size() - 1}) {
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
      const FormatVerdict v = check_mp4(cut);
      EXPECT_EQ(v.kind, Kind::kTruncated) << name << " " << keep << ": " << v.text;
    }
  }
}

// Counts and sizes that claim more than the bytes hold.
TEST_F(Mp4Files, HostileCountsAndSizesAreBroken) {
  const auto bytes = file("start.mp4");
  // A string copy gives a byte search that passes over NULs. In start.mp4 the index boxes come
  // before the media data, so a search for a type meets them first.
  const std::string text(bytes.begin(), bytes.end());
  struct Case {
    const char* what;
    const char* box;
    size_t field;  // from the box's first byte
    uint32_t value;
  } cases[] = {
      {"stsz sample count FFFFFFFFh", "stsz", 16, 0xFFFFFFFF},
      {"stsz one size of 64 KiB for all", "stsz", 12, 0xFFFF},
      {"stco chunk count FFFFFFFFh", "stco", 12, 0xFFFFFFFF},
      {"stco first chunk far away", "stco", 16, 0x7FFFFFFF},
      {"stsc run count FFFFFFFFh", "stsc", 12, 0xFFFFFFFF},
      {"stsc first chunk 0", "stsc", 16, 0},
      {"stsc one sample a chunk", "stsc", 20, 1},
      {"moov with a 64-bit size", "moov", 0, 1},
      {"mdat of FFFFFFFFh bytes", "mdat", 0, 0xFFFFFFFF},
      {"avcC length size 3", "avcC", 12, 0xFEFFFFFF},
  };
  for (const auto& c : cases) {
    const size_t type = text.find(c.box);
    ASSERT_NE(type, std::string::npos) << c.box;
    // The search finds the type, which follows the 4-byte size, so the box begins 4 bytes earlier.
    // For stsz, field 16 is 12 bytes past the type: version and flags at 8, the common sample size
    // at 12, the sample count at 16.
    const size_t at = type - 4 + c.field;
    auto m = bytes;
    // Box fields are big-endian: 0xFFFF is written as 00 00 FF FF. In avcC the first byte written,
    // FE, has 2 in its low two bits, which hold the length size less one, hence 3.
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(c.value >> (24 - 8 * i));
    const FormatVerdict v = check_mp4(m);
    // Broken and truncated both pass, since a size beyond the end can look like either.
    EXPECT_NE(v.kind, Kind::kProven) << c.what;
    EXPECT_LE(v.bad_offset, m.size()) << c.what;
    std::cout << "[ verdict  ] " << c.what << ": " << kind_name(v.kind) << ", " << v.text << "\n";
  }
}

TEST_F(Mp4Files, HostileBytesDoNotCrash) {
  const auto bytes = file("start.mp4");
  // The boxes and sample tables are at the start: every byte of moov.
  const size_t moov_end = std::min<size_t>(bytes.size(), 6000);
  // Each change starts from a fresh copy, so damage never adds up; at most 6000 offsets times 3
  // values are run.
  for (size_t at = 0; at < moov_end; ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xFF}}) {
      auto m = bytes;
      m[at] = value;
      (void)check_mp4(m);
    }
  }
  // No verdict is expected; the test fails by crashing or under a sanitizer.
  SUCCEED();
}

TEST(Mp4Regressions, FuzzFindingsStayInsideTheBytes) {
  replay_fuzz_regressions(check_mp4, "mp4");
}

}  // namespace
}  // namespace zelk::test
