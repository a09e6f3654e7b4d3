// Recoveries interrupted at each of their writes and flushes in turn, by
// SIGKILL before or after the call and by a failing call: fsck.fat -n never
// finds a live entry over free clusters, clusters shared by two files or
// orphaned long-name slots, each file is either back whole or still
// deleted, the undo file always puts the image back, and a copy-out leaves
// no partial file under a file's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

constexpr const char* kKinds[] = {"kill", "kill-after", "eio", "enospc"};

CommandResult run_with_fault(const std::string& answers, long at,
                             const char* kind, const std::string& arguments) {
  return run_shell("printf " + answers + " | LD_PRELOAD=" +
                   quote(ZELK_WRITE_FAULT_SHIM) +
                   " ASAN_OPTIONS=verify_asan_link_order=0 FAULT_AT=" +
                   std::to_string(at) + " FAULT_KIND=" + kind + " " +
                   quote(ZELK_BINARY) + " " + arguments);
}

CommandResult recover_with_fault(const FatImage& image, long at,
                                 const char* kind,
                                 const std::string& more = "") {
  return run_with_fault("yAtyBy", at, kind,
                        "--image " + quote(image.path()) + more +
                            " 'A:\\*.TXT'");
}

int expected_status(const char* kind) {
  return std::string(kind).rfind("kill", 0) == 0 ? 128 + 9 : 1;
}

void expect_whole_or_deleted(const FatImage& image, const std::string& path,
                             const std::string& bytes) {
  if (!image.exists(path)) return;
  EXPECT_EQ(image.read_back(path), bytes) << path;
}

TEST(WriteFaults, NoInterruptedWriteLeavesANameOverFreeOrSharedClusters) {
  for (const char* kind : kKinds) {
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
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      // A failed write names its cause.
      if (!reached_the_end && std::string(kind) == "enospc") {
        EXPECT_NE((r.out + r.err).find("(No space left on device)"),
                  std::string::npos)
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

// A long name whose first slot lies in the sector before its entry's.
TEST(WriteFaults, NoInterruptedSlotRestoreLeavesOrphanedSlots) {
  const std::string text = text_bytes(300, 4);
  for (const char* kind : kKinds) {
    bool reached_the_end = false;
    for (long at = 1; at <= 20 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at write " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      for (int i = 1; i <= 15; ++i) {
        image.copy_in("::/F" + std::to_string(i) + ".DAT", "x");
      }
      image.copy_in("::/A long report.txt", text);
      image.remove("::/A long report.txt");
      CommandResult r = run_with_fault(
          "yy", at, kind, "--image " + quote(image.path()) + " 'A:\\*.TXT'");
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      CommandResult fsck = image.check();
      const std::string report = fsck.out + fsck.err;
      EXPECT_EQ(report.find("rphan"), std::string::npos) << report;
      EXPECT_EQ(report.find("free cluster"), std::string::npos) << report;
      expect_whole_or_deleted(image, "::/ALONGR~1.TXT", text);
      if (reached_the_end) {
        EXPECT_EQ(fsck.status, 0) << report;
        EXPECT_TRUE(image.exists("::/A long report.txt"));
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

// The faults hit the undo file's own appends and flushes too: whatever
// happened, --revert gives back the image as it was before the run.
TEST(WriteFaults, TheUndoFileAlwaysPutsTheImageBack) {
  for (const char* kind : kKinds) {
    bool reached_the_end = false;
    for (long at = 1; at <= 40 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at call " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      make_volume(image);
      const std::string before = image.snapshot();
      const std::string undo = dir.file("f.undo");
      CommandResult r =
          recover_with_fault(image, at, kind, " --undo-file=" + quote(undo));
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      CommandResult revert = run_zelk(
          {"--image", image.path(), "--revert=" + undo});
      if (image.snapshot() != before) {
        ADD_FAILURE() << "not put back: " << revert.out << revert.err;
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

// A copy-out interrupted at any flush: every file under its own name is
// whole; what is left besides is a .zelk-N.part file.
TEST(WriteFaults, AnInterruptedCopyOutLeavesNoPartialFileUnderItsName) {
  for (const char* kind : kKinds) {
    bool reached_the_end = false;
    for (long at = 1; at <= 20 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at call " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      const Volume v = make_volume(image);
      const std::string out = dir.file("out");
      CommandResult r =
          recover_with_fault(image, at, kind, " --copy-to=" + quote(out));
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      CommandResult names = run_shell("ls -A " + quote(out) + " 2>/dev/null");
      std::istringstream lines(names.out);
      for (std::string name; std::getline(lines, name);) {
        if (name == "A.TXT") {
          EXPECT_TRUE(read_file(out + "/A.TXT") == v.a_text);
        } else if (name == "B.TXT") {
          EXPECT_TRUE(read_file(out + "/B.TXT") == v.b_text);
        } else {
          EXPECT_EQ(name.rfind(".zelk-", 0), 0u) << name;
        }
      }
      if (reached_the_end) {
        EXPECT_EQ(read_file(out + "/A.TXT"), v.a_text);
        EXPECT_EQ(read_file(out + "/B.TXT"), v.b_text);
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

// The batch's copies wait for one flush of the lot, then take their names:
// interrupted at that flush, at the folder's or anywhere before, no file
// is under its name unless whole, and each file said done is there whole.
TEST(WriteFaults, AnInterruptedGroupOfCopiesLeavesNoPartialFileUnderAName) {
  for (const char* kind : kKinds) {
    bool reached_the_end = false;
    for (long at = 1; at <= 20 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at call " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      const Volume v = make_volume(image);
      const std::string out = dir.file("out");
      CommandResult r = run_with_fault(
          "''", at, kind,
          "--image " + quote(image.path()) + " --all=a --copy-to=" +
              quote(out) + " 'A:\\*.TXT'");
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      // The names are the batch's guesses: each file is judged by its bytes.
      auto whole = [&](const std::string& path) {
        const std::string bytes = read_file(path);
        return bytes == v.a_text || bytes == v.b_text;
      };
      std::istringstream said(r.out);
      const std::string done = ": done. copied to ";
      for (std::string line; std::getline(said, line);) {
        const size_t at_done = line.find(done);
        if (at_done == std::string::npos) continue;
        EXPECT_TRUE(whole(line.substr(at_done + done.size()))) << line;
      }
      CommandResult listed = run_shell("ls -A " + quote(out) + " 2>/dev/null");
      std::istringstream lines(listed.out);
      std::string found;
      for (std::string name; std::getline(lines, name);) {
        if (name.rfind(".zelk-", 0) == 0) continue;
        EXPECT_TRUE(whole(out + "/" + name)) << name;
        found += read_file(out + "/" + name) == v.a_text ? "a" : "b";
      }
      if (reached_the_end) {
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, "ab") << r.out << r.err;
        EXPECT_EQ(r.out.find(".zelk-"), std::string::npos) << r.out;
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

// Few handles (a quarter of them for files without names, half of those
// a part): a group of 14 files goes out in parts of 5, each flushed beside
// the writes of the next and named after, its names flushed with the next
// part's flush. Interrupted anywhere, no name points at a partial file,
// and each file said done is there whole.
TEST(WriteFaults, AGroupFlushedInPartsLeavesNoPartialFileUnderAName) {
  constexpr int kFiles = 14;
  for (const char* kind : kKinds) {
    bool reached_the_end = false;
    for (long at = 1; at <= 80 && !reached_the_end; ++at) {
      SCOPED_TRACE(std::string(kind) + " at call " + std::to_string(at));
      TempDir dir;
      FatImage image = FatImage::floppy(dir, "f.img");
      std::vector<std::string> texts;
      for (int k = 0; k < kFiles; ++k) {
        texts.push_back(text_bytes(100 + 37 * k, 10 + k));
        image.copy_in("::/F" + std::to_string(10 + k) + ".TXT", texts.back());
      }
      for (int k = 0; k < kFiles; ++k) {
        image.remove("::/F" + std::to_string(10 + k) + ".TXT");
      }
      const std::string out = dir.file("out");
      CommandResult r = run_shell(
          "ulimit -n 40 && LD_PRELOAD=" + quote(ZELK_WRITE_FAULT_SHIM) +
          " ASAN_OPTIONS=verify_asan_link_order=0 FAULT_AT=" +
          std::to_string(at) + " FAULT_KIND=" + kind + " " +
          quote(ZELK_BINARY) + " --image " + quote(image.path()) +
          " --all=a --copy-to=" + quote(out) + " 'A:\\*.TXT' </dev/null");
      reached_the_end = r.status == 0;
      if (!reached_the_end) {
        EXPECT_EQ(r.status, expected_status(kind)) << r.out << r.err;
      }
      auto whole = [&](const std::string& path) {
        return std::find(texts.begin(), texts.end(), read_file(path)) !=
               texts.end();
      };
      std::istringstream said(r.out);
      const std::string done = ": done. copied to ";
      int said_done = 0;
      for (std::string line; std::getline(said, line);) {
        const size_t at_done = line.find(done);
        if (at_done == std::string::npos) continue;
        ++said_done;
        EXPECT_TRUE(whole(line.substr(at_done + done.size()))) << line;
      }
      CommandResult listed = run_shell("ls -A " + quote(out) + " 2>/dev/null");
      std::istringstream lines(listed.out);
      int named = 0;
      for (std::string name; std::getline(lines, name);) {
        if (name.rfind(".zelk-", 0) == 0) continue;
        ++named;
        EXPECT_TRUE(whole(out + "/" + name)) << name;
      }
      EXPECT_LE(said_done, named);
      if (reached_the_end) {
        EXPECT_EQ(said_done, kFiles) << r.out << r.err;
        EXPECT_EQ(named, kFiles);
      }
    }
    EXPECT_TRUE(reached_the_end) << kind;
  }
}

}  // namespace
}  // namespace zelk::e2e
