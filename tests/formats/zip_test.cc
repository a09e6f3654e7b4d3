// The ZIP family check on archives made by zip and by python3's zipfile.

#include "formats/zip.h"

#include <gtest/gtest.h>

#include "formats/format_files.h"

namespace zelk::test {
namespace {

using Kind = FormatVerdict::Kind;

// Builds archives with zip and python3's zipfile, then runs check_zip on their bytes whole,
// padded, spliced, cut and with header fields overwritten. The archives are made once for the
// suite; the static directory and ready flag pass the outcome to SetUp, which skips each test if a
// step failed. Expected member counts and fixed header offsets in the tests follow from the
// commands that build the archives, so a change to those commands has to be carried into the
// tests.
class ZipFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("zip") || !have_tool("unzip") || !have_tool("python3")) return;
    dir_ = new TempDir;
    const std::string d = dir_->path();
    // Text that deflates, and bytes that zip keeps stored.
    const std::string make =
        "cd " + d + " && python3 -c \"import random; r = random.Random(7)\n"
        "words = ['cluster', 'file', 'deleted', 'the', 'chain', 'of', 'FAT', 'sector']\n"
        "for n in range(3): open('t%d.txt' % n, 'w').write(' '.join(r.choice(words) for i in range(6000)))\n"
        "open('r.bin', 'wb').write(r.randbytes(9000))\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('doc.docx', 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('[Content_Types].xml', '<?xml version=\\\"1.0\\\"?><Types/>' * 40)\n"
        "z.writestr('_rels/.rels', '<Relationships/>' * 30)\n"
        "z.writestr('word/document.xml', ' '.join(r.choice(words) for i in range(5000)))\n"
        "z.close()\n"
        "z = zipfile.ZipFile('book.epub', 'w')\n"
        "z.writestr('mimetype', 'application/epub+zip')\n"
        "z.writestr('OEBPS/c1.xhtml', ' '.join(r.choice(words) for i in range(4000)), zipfile.ZIP_DEFLATED)\n"
        "z.close()\n"
        "import sys\n"
        "z = zipfile.ZipFile(sys.stdout.buffer, 'w')\n"
        "z.writestr('mimetype', 'application/vnd.oasis.opendocument.text')\n"
        "z.writestr('content.xml', ' '.join(r.choice(words) for i in range(3000)), zipfile.ZIP_DEFLATED)\n"
        "z.writestr('meta.xml', '<meta/>' * 200)\n"
        "z.close()\" | cat >text.odt";
    // The script has to run first, as it writes the texts and r.bin that the zip commands pack.
    // Its random generator has a fixed seed, so the words and bytes are drawn the same way on each
    // run.
    ready_ = run_shell(make) &&
             run_shell("cd " + d + " && zip -q -9 deflated.zip t0.txt t1.txt r.bin t2.txt") &&
             run_shell("cd " + d + " && zip -q -0 stored.zip t0.txt r.bin t1.txt") &&
             run_shell("cd " + d + " && cat t0.txt | zip -q -9 streamed.zip -") &&
             run_shell("cd " + d + " && zip -q -fz zip64.zip t1.txt r.bin") &&
             run_shell("cd " + d + " && zip -q -9 other.zip t2.txt t0.txt") &&
             run_shell("cd " + d + " && zip -q -P secret locked.zip t0.txt") &&
             run_shell("cd " + d + " && echo a comment | zip -q -z commented.zip t1.txt");
    // unzip -t reads every member and compares its CRC, an independent word on the files expected
    // to prove. locked.zip is not in the list, since unzip would need its password.
    for (const char* f : {"deflated.zip", "stored.zip", "streamed.zip", "zip64.zip",
                          "doc.docx", "book.epub", "text.odt", "commented.zip"})
      ready_ = ready_ && run_shell("unzip -tq " + d + "/" + f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Also reached when the tools exist but building or testing an archive failed.
    if (!ready_) GTEST_SKIP() << "zip, unzip or python3 missing";
  }
  static std::vector<uint8_t> file(const std::string& name) {
    return read_file(dir_->file(name));
  }
  static TempDir* dir_;
  static bool ready_;
};
TempDir* ZipFiles::dir_ = nullptr;
bool ZipFiles::ready_ = false;

struct WholeCase {
  const char* file;
  // The whole verdict text: variant, member count, and singular or plural wording.
  const char* text;
};

TEST_F(ZipFiles, WholeArchivesProveAndNameTheirVariant) {
  // The counts come from the build commands: deflated.zip packs t0.txt, t1.txt, r.bin and t2.txt,
  // hence 4. DOCX, EPUB and ODT are ZIP archives too, and the verdict has to name them by their
  // content.
  const WholeCase cases[] = {
      {"deflated.zip", "ZIP: 4 members' CRCs hold"},
      {"stored.zip", "ZIP: 3 members' CRCs hold"},
      {"streamed.zip", "ZIP: 1 member's CRC holds"},
      {"zip64.zip", "ZIP: 2 members' CRCs hold"},
      {"doc.docx", "DOCX: 3 members' CRCs hold"},
      {"book.epub", "EPUB: 2 members' CRCs hold"},
      // Written to a pipe: every member, stored ones too, with a descriptor.
      {"text.odt", "ODT: 3 members' CRCs hold"},
      {"commented.zip", "ZIP: 1 member's CRC holds"},
  };
  for (const auto& c : cases) {
    const auto bytes = file(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_TRUE(zip_signature(bytes)) << c.file;
    const FormatVerdict v = check_zip(bytes);
    EXPECT_EQ(v.kind, Kind::kProven) << c.file << ": " << v.text << " at " << v.bad_offset;
    EXPECT_EQ(v.text, c.text) << c.file;
    // For commented.zip this means that the archive comment after the end record counts as part of
    // the file.
    EXPECT_EQ(v.format_end, bytes.size()) << c.file;
  }
}

TEST_F(ZipFiles, EncryptedMembersAreNotClaimedProven) {
  const FormatVerdict v = check_zip(file("locked.zip"));
  // Without the password the plain data can't be compared with its CRC, so the verdict is neither
  // proven nor broken.
  EXPECT_EQ(v.kind, Kind::kUnchecked) << v.text;
}

TEST_F(ZipFiles, TrailingZerosArePadding) {
  auto bytes = file("deflated.zip");
  // Taken before the resize: the format has to end at the old size, with the 300 zeros outside it.
  const size_t end = bytes.size();
  bytes.resize(end + 300, 0);
  const FormatVerdict v = check_zip(bytes);
  EXPECT_EQ(v.kind, Kind::kProven) << v.text;
  EXPECT_EQ(v.format_end, end);
}

// A foreign cluster at every boundary, of random bytes and of another zip
// of the same texts (the hard case: valid deflate data of the same words).
TEST_F(ZipFiles, ASplicedClusterBreaksNearIt) {
  const auto other = file("other.zip");
  const auto noise = pseudo_random(64 * 1024, 11);
  for (const char* name : {"deflated.zip", "stored.zip", "streamed.zip", "doc.docx", "text.odt"}) {
    const auto bytes = file(name);
    for (size_t cluster : {512u, 2048u}) {
      for (const auto* foreign : {&noise, &other}) {
        // A CRC mismatch points at its member's start: a stored member
        // can lie whole before the splice.
        const SpliceFigures f = splice_everywhere(check_zip, bytes, cluster, *foreign, 64 * 1024);
        std::cout << "[ figures  ] " << name << " cluster " << cluster
                  << (foreign == &noise ? " random" : " other zip") << ": " << f.str() << "\n";
      }
    }
  }
}

TEST_F(ZipFiles, TruncatedArchivesAreNotProven) {
  const auto bytes = file("deflated.zip");
  // The cuts fall in different structures. 10 bytes end inside the first 30-byte local header;
  // leaving off 30 loses the 22-byte end record and the last 8 bytes of the directory; leaving off
  // 1 cuts the end record itself.
  for (size_t keep : {size_t{10}, size_t{100}, bytes.size() / 2, bytes.size() - 30,
                      bytes.size() - 1}) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
    const FormatVerdict v = check_zip(cut);
    EXPECT_EQ(v.kind, Kind::kTruncated) << keep << ": " << v.text;
  }
}

TEST_F(ZipFiles, AFlippedByteInAStoredMemberIsACrcMismatchAtItsStart) {
  auto bytes = file("stored.zip");
  // t0.txt is the first member: its data starts after a 30-byte header
  // and its 6-byte name.
  bytes[30 + 6 + 1000] ^= 0x20;
  const FormatVerdict v = check_zip(bytes);
  // Stored data has no structure of its own to break, and the sizes still agree, so the CRC alone
  // can show the change. The mismatch is reported at the member's start, which is 0 for the first
  // one, not at the changed byte.
  EXPECT_EQ(v.kind, Kind::kBroken);
  EXPECT_EQ(v.bad_offset, 0u);
  EXPECT_NE(v.text.find("CRC-32 mismatch"), std::string::npos) << v.text;
}

// ZIP fields are little-endian: 0x7FFFFFFF is written as FF FF FF 7F. The caller has to leave room
// for four bytes at the offset.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Counts, sizes and offsets that claim more than the bytes hold.
TEST_F(ZipFiles, HostileCountsAndOffsetsAreBroken) {
  const auto bytes = file("deflated.zip");
  // Without a comment the end record is exactly the last 22 bytes. Within it the member count is
  // at 10, the directory's size at 12 and its offset at 16.
  const size_t end = bytes.size() - 22;  // no archive comment
  // Reads the low three of the offset's four bytes, enough for an archive below 16 MiB: 34 12 00
  // gives 0x1234.
  const size_t cd = bytes[end + 16] | bytes[end + 17] << 8 | bytes[end + 18] << 16;
  struct Case {
    const char* what;
    // Counted from the start of the file. The first local header is at 0, so its compressed size
    // is at 18 and its name length at 26; entries of the directory are reached through cd, with
    // the name length at 28 and the member's offset at 42.
    size_t at;
    int width;
    uint32_t value;
  } cases[] = {
      {"member count FFFFh without ZIP64", end + 10, 2, 0xFFFF},
      {"directory offset FFFFFFFFh", end + 16, 4, 0xFFFFFFFF},
      {"directory size 1", end + 12, 4, 1},
      {"first member's size FFFFFFFFh", 18, 4, 0xFFFFFFFF},
      {"first member's name 64 KiB long", 26, 2, 0xFFFF},
      {"first member's size 0", 18, 4, 0},
      {"directory entry pointing far away", cd + 42, 4, 0x7FFFFFFF},
      {"directory entry's name 64 KiB long", cd + 28, 2, 0xFFFF},
  };
  for (const auto& c : cases) {
    auto m = bytes;
    // Two-byte fields are written apart, because put32 would run over the field that follows.
    if (c.width == 2) {
      m[c.at] = static_cast<uint8_t>(c.value);
      m[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    } else {
      put32(m, c.at, c.value);
    }
    const FormatVerdict v = check_zip(m);
    EXPECT_NE(v.kind, Kind::kProven) << c.what;
    // An offset equal to the size is allowed: it means the end of the bytes.
    EXPECT_LE(v.bad_offset, m.size()) << c.what;
    std::cout << "[ verdict  ] " << c.what << ": " << kind_name(v.kind) << ", " << v.text << "\n";
  }
}

// Hostile mutations: every field of the headers and the end record set to
// extremes; only the sanitizers judge these.
TEST_F(ZipFiles, HostileFieldsDoNotCrash) {
  const auto bytes = file("streamed.zip");
  // Archives of up to 4000 bytes are changed at every byte. In larger ones the step is 1 through
  // offset 100 and again over the last 200 bytes, where the end record lies, and 97 between, as
  // from 101 to 198.
  for (size_t at = 0; at < bytes.size(); at += bytes.size() > 4000 && at > 100 && at + 200 < bytes.size() ? 97 : 1) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
      auto m = bytes;
      m[at] = value;
      (void)check_zip(m);
    }
  }
  SUCCEED();
}

TEST(ZipRegressions, FuzzFindingsStayInsideTheBytes) {
  replay_fuzz_regressions(check_zip, "zip");
}

}  // namespace
}  // namespace zelk::test
