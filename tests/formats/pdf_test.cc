// The PDF check on files written by hand (correct xref, an incremental
// update) and converted by qpdf (object and xref streams, linearized).

#include "formats/pdf.h"

#include <gtest/gtest.h>

#include "formats/format_files.h"

namespace zelk::test {
namespace {

using Kind = FormatVerdict::Kind;

// Has make_pdf.py write small PDFs and qpdf convert one of them, then runs check_pdf on the bytes
// whole, spliced, cut and edited. The files are made once for the suite, and the static directory
// and ready flag carry the result to SetUp, which skips each test unless the tools ran and qpdf
// accepted the files. Tests that edit do so in memory, finding their place by searching for PDF
// keywords, so they depend on how the script lays out its output.
class PdfFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("qpdf") || !have_tool("python3")) return;
    dir_ = new TempDir;
    const std::string d = dir_->path();
    // The path starts at the source tree, so the script is found from whatever directory the test
    // runs in.
    const std::string maker = std::string(ZELK_SOURCE_DIR) + "/tests/formats/make_pdf.py";
    // Order matters: the three qpdf conversions read plain.pdf, so it has to be written first.
    ready_ = run_shell("python3 " + maker + " " + d + "/plain.pdf") &&
             run_shell("python3 " + maker + " " + d + "/update.pdf update") &&
             run_shell("python3 " + maker + " " + d + "/other.pdf plain 9") &&
             run_shell("qpdf --object-streams=generate " + d + "/plain.pdf " + d + "/objstm.pdf") &&
             run_shell("qpdf --linearize " + d + "/plain.pdf " + d + "/linear.pdf") &&
             run_shell("qpdf --linearize --object-streams=generate " + d + "/plain.pdf " + d +
                       "/linear-objstm.pdf");
    // qpdf exits 0 without warnings only on a sound file.
    for (const char* f : {"plain.pdf", "update.pdf", "objstm.pdf", "linear.pdf",
                          "linear-objstm.pdf"})
      ready_ = ready_ && run_shell("qpdf --check " + d + "/" + f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "qpdf or python3 missing";
  }
  static std::vector<uint8_t> file(const std::string& name) {
    return read_file(dir_->file(name));
  }
  static TempDir* dir_;
  static bool ready_;
};
TempDir* PdfFiles::dir_ = nullptr;
bool PdfFiles::ready_ = false;

// The same five files that qpdf --check passed; other.pdf is left out because it just supplies
// foreign clusters.
constexpr const char* kFiles[] = {"plain.pdf", "update.pdf", "objstm.pdf", "linear.pdf",
                                  "linear-objstm.pdf"};

TEST_F(PdfFiles, WholeFilesProve) {
  for (const char* name : kFiles) {
    const auto bytes = file(name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(pdf_signature(bytes)) << name;
    const FormatVerdict v = check_pdf(bytes);
    EXPECT_EQ(v.kind, Kind::kProven) << name << ": " << v.text << " at " << v.bad_offset;
    // Asks for an end to be found, not for it to equal the file's size.
    EXPECT_NE(v.format_end, 0u) << name;
    std::cout << "[ verdict  ] " << name << ": " << v.text << "\n";
  }
}

TEST_F(PdfFiles, ASplicedClusterBreaksNearIt) {
  const auto other = file("other.pdf");
  const auto noise = pseudo_random(64 * 1024, 3);
  for (const char* name : kFiles) {
    const auto bytes = file(name);
    for (size_t cluster : {512u, 2048u}) {
      for (const auto* foreign : {&noise, &other}) {
        // A plain stream's data is checked only at its endstream.
        const SpliceFigures f = splice_everywhere(check_pdf, bytes, cluster, *foreign, 8 * 1024);
        std::cout << "[ figures  ] " << name << " cluster " << cluster
                  << (foreign == &noise ? " random" : " other pdf") << ": " << f.str() << "\n";
      }
    }
  }
}

struct DamageCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  std::string (*damage)(std::string);
  Kind kind;
};

// Works on the last match and returns the text unchanged if there is none. Replacing "trailer" by
// "trailor" keeps the length, so the recorded offsets still hold and just the keyword is wrong.
std::string replace_last(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.rfind(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(PdfFiles, DamagedTailsAreNotProven) {
  const DamageCase cases[] = {
      {"cut before %%EOF", [](std::string s) { return s.substr(0, s.rfind("%%EOF") + 2); },
       Kind::kTruncated},
      {"cut inside an object", [](std::string s) { return s.substr(0, s.size() / 2); },
       Kind::kTruncated},
      {"startxref off by one",
       [](std::string s) {
         // The marker is 10 bytes long, so at is the first digit of the offset and at + 1 the
         // second: 1234 becomes 1334. A 9 turns into 0, which keeps the number of digits.
         const size_t at = s.rfind("startxref\n") + 10;
         s[at + 1] = s[at + 1] == '9' ? '0' : static_cast<char>(s[at + 1] + 1);
         return s;
       },
       Kind::kBroken},
      {"an xref offset off by one",
       [](std::string s) {
         // Object 1's entry: after "xref", the subsection line and object 0's.
         const size_t at = s.find('\n', s.rfind("\nxref\n") + 6) + 1 + 20;
         // An entry is 20 bytes and opens with a 10-digit offset, so at + 9 is its last digit:
         // 0000000015 becomes 0000000016, and 0000000019 becomes 0000000010.
         s[at + 9] = s[at + 9] == '9' ? '0' : static_cast<char>(s[at + 9] + 1);
         return s;
       },
       Kind::kBroken},
      {"garbage after %%EOF", [](std::string s) { return s + "garbage"; }, Kind::kBroken},
      {"no trailer", [](std::string s) { return replace_last(s, "trailer", "trailor"); },
       Kind::kBroken},
  };
  // plain.pdf has the classic xref table and trailer that the edits search for; the lambdas don't
  // test whether a marker was found.
  const auto bytes = file("plain.pdf");
  const std::string text(bytes.begin(), bytes.end());
  for (const auto& c : cases) {
    const std::string damaged = c.damage(text);
    // The span only points into damaged, which has to outlive the call.
    const FormatVerdict v = check_pdf(
        std::span(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()));
    EXPECT_EQ(v.kind, c.kind) << c.what << ": " << v.text;
  }
}

TEST_F(PdfFiles, ACycleOfPrevIsBounded) {
  // /Prev pointing at its own section: the chain is followed once.
  const auto bytes = file("update.pdf");
  std::string s(bytes.begin(), bytes.end());
  const size_t last = s.rfind("startxref\n") + 10;
  // The number after the last startxref is the offset of the newest section, the one whose trailer
  // holds the /Prev changed below.
  const std::string self = s.substr(last, s.find('\n', last) - last);
  const size_t prev = s.rfind("/Prev ") + 6;
  const size_t prev_end = s.find(' ', prev);
  std::string digits = s.substr(prev, prev_end - prev);
  std::string replacement = self;
  // Zeros in front bring the new number to the old one's width, so no other byte moves: with
  // 0000000612 in the file and 845 as the target, 0000000845 is written. A target wider than the
  // old number gets no zeros and stops at the assertion.
  replacement.insert(0, digits.size() > self.size() ? digits.size() - self.size() : 0, '0');
  ASSERT_EQ(replacement.size(), digits.size());
  s.replace(prev, digits.size(), replacement);
  const FormatVerdict v =
      check_pdf(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  EXPECT_EQ(v.kind, Kind::kBroken) << v.text;
  // With /Prev leading back to the same section, the older one is never reached, and the objects
  // listed there alone have no entry. The text is compared to show that the check ended for this
  // reason.
  EXPECT_EQ(v.text, "PDF: objects below /Size without an xref entry");
}

TEST_F(PdfFiles, HostileBytesDoNotCrash) {
  for (const char* name : {"objstm.pdf", "linear.pdf"}) {
    const auto bytes = file(name);
    // The conditional covers the whole step: every byte while at is below 2000 or within 2000 of
    // the end, and every 61st between, as from 2000 to 2061. This keeps the number of runs down on
    // larger files.
    for (size_t at = 0; at < bytes.size(); at += at < 2000 || at + 2000 > bytes.size() ? 1 : 61) {
      // Digits alter lengths, offsets and object numbers; '<' and '(' open a hex string or
      // dictionary and a literal string that may never close.
      for (uint8_t value : {uint8_t{'0'}, uint8_t{'9'}, uint8_t{'<'}, uint8_t{'('}, uint8_t{0xFF}}) {
        auto m = bytes;
        m[at] = value;
        (void)check_pdf(m);
      }
    }
  }
  SUCCEED();
}

TEST(PdfRegressions, FuzzFindingsStayInsideTheBytes) {
  replay_fuzz_regressions(check_pdf, "pdf");
}

}  // namespace
}  // namespace zelk::test
