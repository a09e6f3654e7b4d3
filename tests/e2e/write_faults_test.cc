// A recovery of two files interrupted at each of its writes and flushes in
// turn, by SIGKILL and by a failing call: fsck.fat -n never finds a live
// entry over free clusters or clusters shared by two files, and each file
// is either back whole or still deleted.

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

struct Volume {
  std::string a_text;
  std::string b_text;
};

// A.TXT in two pieces around a live binary file, B.TXT of one cluster.
Volume make_volume(const FatImage& image) {
  Volume v{text_bytes(2 * 512 + 300, 1), text_bytes(200, 2)};
  image.copy_in("::/F1", std::string(1024, 'f'));
  image.copy_in("::/LIVE.BIN", random_bytes(512, 3));
  image.copy_in("::/F2", std::string(400, 'f'));
  image.remove("::/F1");
  image.remove("::/F2");
  image.copy_in("::/A.TXT", v.a_text);
  image.copy_in("::/B.TXT", v.b_text);
  image.remove("::/A.TXT");
  image.remove("::/B.TXT");
  return v;
}

CommandResult recover_with_fault(const FatImage& image, long at,
                                 const char* kind) {
  return run_shell("printf yAtyBy | LD_PRELOAD=" + quote(ZELK_WRITE_FAULT_SHIM) +
                   " ASAN_OPTIONS=verify_asan_link_order=0 FAULT_AT=" +
                   std::to_string(at) + " FAULT_KIND=" + kind + " " +
                   quote(ZELK_BINARY) + " --image " + quote(image.path()) +
                   " 'A:\\*.TXT'");
}

void expect_whole_or_deleted(const FatImage& image, const std::string& path,
                             const std::string& bytes) {
  if (!image.exists(path)) return;
  EXPECT_EQ(image.read_back(path), bytes) << path;
}

TEST(WriteFaults, NoInterruptedWriteLeavesANameOverFreeOrSharedClusters) {
  for (const char* kind : {"kill", "eio", "enospc"}) {
    bool reached_the_end = false;
    for (long at = 1; at <= 40 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at write " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      const Volume v = make_volume(image);
      CommandResult r = recover_with_fault(image, at, kind);
      // A run that made all its writes was not interrupted: the last one.
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, std::string(kind) == "kill" ? 128 + 9 : 1)
            << r.out << r.err;
      }
      CommandResult fsck = image.check();
      const std::string report = fsck.out + fsck.err;
      EXPECT_EQ(report.find("free cluster"), std::string::npos) << report;
      EXPECT_EQ(report.find("shared"), std::string::npos) << report;
      EXPECT_EQ(report.find("Duplicate"), std::string::npos) << report;
      expect_whole_or_deleted(image, "::/A.TXT", v.a_text);
      expect_whole_or_deleted(image, "::/B.TXT", v.b_text);
      if (reached_the_end) {
        EXPECT_EQ(fsck.status, 0) << report;
        EXPECT_TRUE(image.exists("::/A.TXT"));
        EXPECT_TRUE(image.exists("::/B.TXT"));
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

}  // namespace
}  // namespace zelk::e2e
