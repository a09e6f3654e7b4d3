#pragma once
// Support for the end-to-end tests: scratch directories, shell commands with a
// pinned environment, FAT images made and inspected with mkfs.fat, mtools and
// fsck.fat, and the real zelk binary run without a controlling terminal with
// its answers on a pipe.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelk::e2e {

// The time mtools stamps on files unless a test says otherwise:
// 1991-05-12 12:34:56 UTC.
inline constexpr long kDefaultEpoch = 674051696;

using test::TempDir;

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Single-quotes a word for /bin/sh.
std::string quote(const std::string& word);

// Runs a /bin/sh command line with TZ=UTC, LC_ALL=C, MTOOLS_SKIP_CHECK=1,
// MTOOLSRC=/dev/null and SOURCE_DATE_EPOCH=epoch.
CommandResult run_shell(const std::string& command, long epoch = kDefaultEpoch);
// The same; a non-zero status fails the current test. Returns stdout.
std::string must_run(const std::string& command, long epoch = kDefaultEpoch);

// Where an exFAT volume is mounted by exfat-fuse over a loop device: the
// image's bytes from offset on, at most size of them (0: to the end).
struct ExfatMount {
  std::string image;
  std::string mount_point;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool read_only = false;
};
// Runs commands (one /bin/sh line) inside the mounted volume, then unmounts
// it; false when it cannot be mounted. A command that fails fails the test.
bool in_exfat_mount(const ExfatMount& where, const std::string& commands);
// A file's SHA-256, in hex.
std::string sha256_of(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Overwrites bytes of an existing file in place, as another program would.
void patch_file(const std::string& path, uint64_t offset,
                const std::string& bytes);

// Deterministic bytes that any classifier calls binary.
std::string random_bytes(size_t count, uint32_t seed);
// Printable lines of ASCII text, exactly count bytes, different per seed.
std::string text_bytes(size_t count, uint32_t seed);

// A FAT volume in an image file, reached by mtools through target (the path,
// or "path@@1M" inside a partitioned image).
class FatImage {
 public:
  // An image made elsewhere, with its volume at the start.
  static FatImage open(const std::string& path) { return FatImage(path, 0); }
  // A 1.44 MB FAT12 floppy: 512-byte clusters, 224 root entries.
  static FatImage floppy(const TempDir& dir, const std::string& name);
  // A FAT16 volume of size_kib KiB (above 32 MB the 32-bit sector count).
  static FatImage fat16(const TempDir& dir, const std::string& name,
                        uint32_t size_kib);
  // A disk of size_mib MiB with an MBR whose one partition, type 06h, starts
  // at sector 2048 and holds a FAT16 volume.
  static FatImage partitioned(const TempDir& dir, const std::string& name,
                              uint32_t size_mib);

  const std::string& path() const { return path_; }
  // Byte offset of the volume in the image.
  uint64_t volume_offset() const { return offset_; }

  // DOS paths are written as "::/DIR/NAME.EXT", long names in UTF-8 (mtools
  // runs in a UTF-8 locale).
  void copy_in(const std::string& dos_path, const std::string& bytes,
               long epoch = kDefaultEpoch) const;
  void make_directory(const std::string& dos_path,
                      long epoch = kDefaultEpoch) const;
  void remove(const std::string& dos_path) const;
  void remove_directory(const std::string& dos_path) const;
  // A folder and everything below it, as mdeltree deletes them.
  void remove_tree(const std::string& dos_path) const;
  // The file's clusters in chain order, as mshowfat reports them.
  std::vector<uint16_t> clusters(const std::string& dos_path) const;
  // The attribute letters mattrib shows for a file ("A" for archive).
  std::string attributes(const std::string& dos_path) const;
  // The file's bytes as mtools reads them; empty on failure (test fails).
  std::string read_back(const std::string& dos_path) const;
  // Whether mtools finds the file.
  bool exists(const std::string& dos_path) const;
  // fsck.fat -n of the volume (cut out of the image for a partition).
  CommandResult check() const;
  // The whole image file, to prove that nothing was written.
  std::string snapshot() const { return read_file(path_); }

  // Boot sector fields, read from the image.
  uint32_t cluster_bytes() const;
  // Byte offset in the image of a cluster's first byte.
  uint64_t cluster_offset(uint16_t cluster) const;
  // Byte offset in the image of the first FAT copy.
  uint64_t fat_offset() const;

 private:
  FatImage(std::string path, uint64_t offset);
  std::string target() const;

  std::string path_;
  uint64_t offset_;
};

// The zelk binary under test, started with setsid (no controlling terminal,
// so its direct screen output goes to standard error), with TZ=UTC and
// LC_ALL=C (or the locale given), standard input a pipe the test writes to.
class ZelkProcess {
 public:
  explicit ZelkProcess(const std::vector<std::string>& args,
                       const std::string& locale = "C");
  ~ZelkProcess();
  ZelkProcess(const ZelkProcess&) = delete;
  ZelkProcess& operator=(const ZelkProcess&) = delete;

  void send(const std::string& keys);
  // Waits until text has appeared on standard output or standard error;
  // false after timeout_ms or when the program ended without it.
  bool wait_for(const std::string& text, int timeout_ms = 30000);
  // Closes standard input, collects the rest of the output and the status.
  // A program still running after timeout_ms is killed (status 128 + 9).
  CommandResult finish(int timeout_ms = 120000);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available within timeout_ms; false at end of both streams.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs zelk with all its answers piped in at once, then end of input.
CommandResult run_zelk(const std::vector<std::string>& args,
                       const std::string& input = "",
                       const std::string& locale = "C");

// The text without its ANSI escape sequences (ESC [ ... final letter), so
// that a prompt written as several highlighted pieces reads as one.
std::string strip_escapes(const std::string& text);
// Whether text appears on either stream, escape sequences left out.
bool shows(const CommandResult& r, const std::string& text);

// The listing line of a deleted entry as -q prints it, with its line end.
std::string entry_line(const std::string& name, const std::string& attributes,
                       uint32_t size, long epoch, uint16_t cluster);

// Byte comparison that reports where two large texts part, not the texts.
::testing::AssertionResult same_bytes(const std::string& actual,
                                      const std::string& expected);

struct Gap {
  std::string name;  // "::/..." path of the file between two pieces
  std::string bytes;
  bool deleted;  // deleted again once the target is in place
};

// Writes a target file whose clusters are runs[0] clusters, the first gap,
// runs[1] clusters, ... (gaps.size() == runs.size() - 1), then deletes it
// and the gaps marked deleted. Fillers take the target's places first and
// are deleted, so mtools fills exactly those holes. Returns the target's
// clusters as mtools reported them before the deletion.
std::vector<uint16_t> place_fragmented(const FatImage& image,
                                       const std::string& target,
                                       const std::string& bytes,
                                       const std::vector<uint32_t>& runs,
                                       const std::vector<Gap>& gaps);

}  // namespace zelk::e2e
