/*
 * Runs shell tools and the zelk binary as child processes and builds, changes and measures disk
 * images for the tests. run_shell and ZelkProcess both start their child through spawn, which
 * gives it three pipes and the environment from pinned_environment, and both read its two output
 * streams side by side. FatImage passes file operations to mtools through must_run or run_shell,
 * but takes its geometry straight from the boot sector in the image. Most helpers report trouble
 * as a non-fatal gtest failure and still return a value, so a caller runs on after it.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/byte_order.h"
#include "support/loop_device.h"

extern char** environ;

namespace zelk::e2e {
namespace {

// A program that ends early must not kill the test with SIGPIPE when the
// test writes the answers it did not read.
const bool kSigpipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Handed to both sanitizers as their exit code and checked in ZelkProcess::finish, so the two
// places must use this one constant.
constexpr int kSanitizerExit = 86;

// mtools reads and writes long names in the charset of a UTF-8 locale; an
// 8.3 name in upper case gets no long name in any locale.
const std::string kMtools = "LC_ALL=C.UTF-8 ";

// Copies the parent's environment without the listed variables, then appends the pinned values, so
// no name occurs twice. LANG, LC_CTYPE, COMSPEC, NO_COLOR and TERM are dropped and not set again:
// the child sees them as unset, whatever the developer's shell had.
std::vector<std::string> pinned_environment(long epoch) {
  // The "=" belongs to each prefix: "TERM=" must not also drop a variable such as TERMINFO.
  static const char* const kOverridden[] = {"TZ=",
                                            "LC_ALL=",
                                            "LANG=",
                                            "LC_CTYPE=",
                                            "MTOOLS_SKIP_CHECK=",
                                            "MTOOLSRC=",
                                            "SOURCE_DATE_EPOCH=",
                                            "COMSPEC=",
                                            "ASAN_OPTIONS=",
                                            "UBSAN_OPTIONS=",
                                            "NO_COLOR=",
                                            "TERM="};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool keep = true;
    for (const char* prefix : kOverridden) {
      if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) keep = false;
    }
    if (keep) env.emplace_back(*e);
  }
  env.emplace_back("TZ=UTC");
  env.emplace_back("LC_ALL=C");
  env.emplace_back("MTOOLS_SKIP_CHECK=1");
  env.emplace_back("MTOOLSRC=/dev/null");
  env.emplace_back("SOURCE_DATE_EPOCH=" + std::to_string(epoch));
  // A sanitizer report must not pass for the program's own status 1.
  const std::string sanitizer_exit =
      "exitcode=" + std::to_string(kSanitizerExit);
  env.emplace_back("ASAN_OPTIONS=" + sanitizer_exit);
  env.emplace_back("UBSAN_OPTIONS=print_stacktrace=1:" + sanitizer_exit);
  return env;
}

// Builds the null-terminated array execve expects. The pointers lead into the strings' own
// buffers, so words must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& w : words) result.push_back(w.data());
  result.push_back(nullptr);
  return result;
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137. -1 stands for a
// status that is neither an exit nor a signal.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// The steady clock keeps deadlines right when the system time is set during a test.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Close-on-exec keeps the original pipe ends out of the started program. Otherwise it would hold
// the write end of its own stdin and never see end of input.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    fds[0] = fds[1] = -1;
  }
}

// Starts argv with stdin, stdout and stderr on pipes; the child calls
// setsid(), so it has no controlling terminal.
pid_t spawn(std::vector<std::string> argv, long epoch, int& in, int& out,
            int& err) {
  // Arguments and environment are built before fork, so the child has nothing left to allocate
  // between fork and execve.
  std::vector<std::string> env = pinned_environment(epoch);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  int pin[2], pout[2], perr[2];
  make_pipe(pin);
  make_pipe(pout);
  make_pipe(perr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The test's own SIGPIPE setting is not the program's.
    signal(SIGPIPE, SIG_DFL);
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execve while the
    // originals close.
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    dup2(perr[1], 2);
    // execve does not search PATH, so argv[0] must be a path. It returns only on failure; _exit
    // then leaves without flushing the stdio buffers copied from the test, with the status a shell
    // uses for a command not found.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end itself, reading out or err
  // would never reach end of file.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  in = pin[1];
  out = pout[0];
  err = perr[0];
  return pid;
}

// The result is always count bytes long. A read past the end of the file fails the test and leaves
// zeros in the part that was not read.
std::string read_range(const std::string& path, uint64_t offset, size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return bytes;
}

uint16_t boot_field16(const std::string& boot, uint32_t field) {
  return load_le16(reinterpret_cast<const uint8_t*>(boot.data() + field));
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened: it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
  std::string result = "'";
  for (char c : word) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

// Closes stdin at once, so a command that reads it sees end of input instead of waiting. Both
// outputs are drained in one poll loop, because a child blocked on a full stderr pipe would never
// finish its stdout. There is no time limit.
CommandResult run_shell(const std::string& command, long epoch) {
  int in, out, err;
  pid_t pid = spawn({"/bin/sh", "-c", command}, epoch, in, out, err);
  close(in);
  CommandResult result;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may raise POLLHUP alone, and read must
      // still run to return 0 and end the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int raw = 0;
  // Waits only after both streams have ended; waiting first could hang on a child that is blocked
  // writing to a full pipe.
  if (pid > 0) waitpid(pid, &raw, 0);
  result.status = decode_status(raw);
  return result;
}

// The check does not stop the test, so callers still get whatever stdout there was, perhaps an
// empty string.
std::string must_run(const std::string& command, long epoch) {
  CommandResult r = run_shell(command, epoch);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

// False means that there was no loop device or the mount failed, which callers may treat as a
// reason to skip. A failing command is a test failure instead, and the volume is still unmounted
// and true returned.
bool in_exfat_mount(const ExfatMount& where, const std::string& commands) {
  test::LoopDevice loop(where.image, where.offset, where.size);
  if (loop.device().empty()) return false;
  if (run_shell("mount.exfat-fuse " + std::string(where.read_only ? "-o ro " : "") +
                quote(loop.device()) + " " + quote(where.mount_point) +
                " >/dev/null 2>&1")
          .status != 0) {
    return false;
  }
  CommandResult r = run_shell("cd " + quote(where.mount_point) + " && " + commands);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The shell that changed into the mount point has exited by now, so its working directory does
  // not keep the mount busy. The unmount comes before loop goes out of scope.
  must_run("sync; fusermount3 -u " + quote(where.mount_point));
  return true;
}

// Reading from stdin keeps the file name out of the output, so the digest is the first 64
// characters. If the command fails, substr of the empty output is just empty.
std::string sha256_of(const std::string& path) {
  return must_run("sha256sum < " + quote(path)).substr(0, 64);
}

// An empty file yields an empty string: the failed insertion marks only the string stream, which
// is not checked.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// Opens without O_CREAT or O_TRUNC, so a missing file is an error and the bytes around the patch
// stay. ASSERT_GE leaves only this function; the calling test goes on unless it checks for
// failures.
void patch_file(const std::string& path, uint64_t offset,
                const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ssize_t n =
      pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A xorshift generator that takes the top byte of each state. The same seed gives the same bytes,
// and a shorter count gives a prefix of a longer one. Seed 0 starts from state 1, since shifts and
// xors never lead away from 0.
std::string random_bytes(size_t count, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  std::string bytes(count, '\0');
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Each line starts with the seed and its own offset in the text, "[7:0]" for the first line of
// seed 7, so bytes from a wrong file or place stand out in a comparison.
std::string text_bytes(size_t count, uint32_t seed) {
  static const char* const kWords[] = {
      "cluster", "sector", "chain", "undelete", "floppy", "directory",
      "archive", "kanji",  "boot",  "volume",   "header", "recovery"};
  std::string text;
  uint32_t n = seed;
  while (text.size() < count) {
    std::string line =
        "[" + std::to_string(seed) + ":" + std::to_string(text.size()) + "]";
    for (int w = 0; w < 8; ++w) {
      n = n * 1103515245u + 12345u;
      line += ' ';
      // Uses the upper half of the state because the low bits of such a generator repeat after
      // short periods.
      line += kWords[(n >> 16) % 12];
    }
    text += line + ".\n";
  }
  // Lines rarely end at count, so the text is cut and its last byte made a newline. For count 0
  // there is no last byte to touch.
  text.resize(count);
  if (count > 0) text.back() = '\n';
  return text;
}

FatImage::FatImage(std::string path, uint64_t offset)
    : path_(std::move(path)), offset_(offset) {}

// The offset goes inside the quotes because mtools takes it as part of the image name: the volume
// of a partitioned image is 'path@@1048576'.
std::string FatImage::target() const {
  return offset_ == 0 ? quote(path_)
                      : quote(path_ + "@@" + std::to_string(offset_));
}

FatImage FatImage::floppy(const TempDir& dir, const std::string& name) {
  FatImage image(dir.file(name), 0);
  // --invariant and the fixed volume ID make repeated runs produce the same image. -C creates the
  // file, with its size given in KiB.
  must_run("mkfs.fat --invariant -i 12345678 -C " + quote(image.path_) +
           " 1440 >/dev/null");
  return image;
}

FatImage FatImage::fat16(const TempDir& dir, const std::string& name,
                         uint32_t size_kib) {
  FatImage image(dir.file(name), 0);
  // -F 16 sets the FAT type, which mkfs.fat would otherwise choose from the size.
  must_run("mkfs.fat --invariant -i 12345678 -F 16 -C " + quote(image.path_) +
           " " + std::to_string(size_kib) + " >/dev/null");
  return image;
}

FatImage FatImage::partitioned(const TempDir& dir, const std::string& name,
                               uint32_t size_mib) {
  // The volume starts at 2048 * 512 = 1048576 bytes. The same sector number stands in sfdisk's
  // start, in mkfs.fat's --offset and in its hidden-sector count -h; all of them must change
  // together.
  FatImage image(dir.file(name), 2048 * 512);
  const std::string p = quote(image.path_);
  // The order matters: truncate gives the disk its size, sfdisk writes the partition table into
  // it, and mkfs.fat formats the existing file, hence no -C here.
  must_run("truncate -s " + std::to_string(size_mib) + "M " + p +
           " && printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, "
           "type=6\\n' | sfdisk -q " +
           p +
           " && mkfs.fat --invariant -i 12345678 -F 16 --offset=2048 -h 2048 " +
           p + " >/dev/null");
  return image;
}

void FatImage::copy_in(const std::string& dos_path, const std::string& bytes,
                       long epoch) const {
  // mcopy takes a host file as its source, so the bytes pass through a scratch directory that must
  // live until the command has ended.
  TempDir scratch;
  const std::string source = scratch.file("source");
  write_file(source, bytes);
  // The assignment in kMtools stands before the command and so overrides the pinned LC_ALL=C for
  // this one program.
  must_run(kMtools + "mcopy -i " + target() + " " + quote(source) + " " + quote(dos_path),
           epoch);
}

void FatImage::make_directory(const std::string& dos_path, long epoch) const {
  must_run(kMtools + "mmd -i " + target() + " " + quote(dos_path), epoch);
}

void FatImage::remove(const std::string& dos_path) const {
  must_run(kMtools + "mdel -i " + target() + " " + quote(dos_path));
}

void FatImage::remove_directory(const std::string& dos_path) const {
  must_run(kMtools + "mrd -i " + target() + " " + quote(dos_path));
}

void FatImage::remove_tree(const std::string& dos_path) const {
  must_run(kMtools + "mdeltree -i " + target() + " " + quote(dos_path));
}

// Expands each bracketed range in the order printed: "<2-3> <6>" gives 2, 3, 6.
std::vector<uint16_t> FatImage::clusters(const std::string& dos_path) const {
  // mshowfat prints "::/NAME <2-3> <6> <10-11>".
  std::string out = must_run(kMtools + "mshowfat -i " + target() + " " + quote(dos_path));
  std::vector<uint16_t> result;
  size_t pos = 0;
  while ((pos = out.find('<', pos)) != std::string::npos) {
    size_t end = out.find('>', pos);
    std::string range = out.substr(pos + 1, end - pos - 1);
    unsigned first = 0, last = 0;
    // A single cluster such as "6" fills only first, so sscanf returns 1 and the range becomes 6
    // to 6.
    if (std::sscanf(range.c_str(), "%u-%u", &first, &last) != 2) last = first;
    for (unsigned c = first; c <= last; ++c) {
      result.push_back(static_cast<uint16_t>(c));
    }
    pos = end;
  }
  EXPECT_FALSE(result.empty()) << "no clusters for " << dos_path << ": " << out;
  return result;
}

// Turns mattrib's capitals into a six-character column with fixed places: a at 0, s at 3, h at 4,
// and o at 5 for read-only. A file with A and R gives "a----o"; places 1 and 2 stay dashes.
std::string FatImage::attributes(const std::string& dos_path) const {
  std::string out = must_run(kMtools + "mattrib -i " + target() + " " + quote(dos_path));
  // Only the part before "::" is searched, or letters of the file's own path would count as
  // attributes.
  std::string flags = out.substr(0, out.find("::"));
  std::string column = "------";
  if (flags.find('A') != std::string::npos) column[0] = 'a';
  if (flags.find('S') != std::string::npos) column[3] = 's';
  if (flags.find('H') != std::string::npos) column[4] = 'h';
  if (flags.find('R') != std::string::npos) column[5] = 'o';
  return column;
}

std::string FatImage::read_back(const std::string& dos_path) const {
  return must_run(kMtools + "mcopy -n -i " + target() + " " + quote(dos_path) + " -");
}

// Uses run_shell, not must_run, because a missing file is an answer here and not a test failure.
// Any other mdir error also reads as false.
bool FatImage::exists(const std::string& dos_path) const {
  return run_shell(kMtools + "mdir -b -i " + target() + " " + quote(dos_path)).status ==
         0;
}

// fsck.fat expects the volume at the start of its file, so a partition is first copied out: offset
// 1048576 skips 2048 sectors. The status is left for the caller to judge.
CommandResult FatImage::check() const {
  if (offset_ == 0) return run_shell("fsck.fat -n " + quote(path_));
  TempDir scratch;
  const std::string volume = scratch.file("volume.img");
  must_run("dd if=" + quote(path_) + " of=" + quote(volume) +
           " bs=512 skip=" + std::to_string(offset_ / 512) + " status=none");
  return run_shell("fsck.fat -n " + quote(volume));
}

// Bytes per sector (offset 11) times sectors per cluster (offset 13). The cast matters where char
// is signed: 128 sectors would otherwise turn negative.
uint32_t FatImage::cluster_bytes() const {
  std::string boot = read_range(path_, offset_, 512);
  return static_cast<uint32_t>(boot_field16(boot, 11)) *
         static_cast<uint8_t>(boot[13]);
}

// The first FAT follows the reserved sectors, whose count is at offset 14: with one of 512 bytes
// it lies 512 bytes into the volume.
uint64_t FatImage::fat_offset() const {
  std::string boot = read_range(path_, offset_, 512);
  return offset_ +
         static_cast<uint64_t>(boot_field16(boot, 14)) * boot_field16(boot, 11);
}

// Holds for FAT12 and FAT16, where a fixed root directory lies between the FATs and the data;
// cluster must be at least 2, the first data cluster. With 1 reserved sector, 2 FATs of 9 sectors
// and 224 root entries (14 sectors), data starts at sector 33, so at one sector per cluster,
// cluster 5 lies at 36 * 512 = 18432.
uint64_t FatImage::cluster_offset(uint16_t cluster) const {
  std::string boot = read_range(path_, offset_, 512);
  const uint32_t sector = boot_field16(boot, 11);
  const uint32_t reserved = boot_field16(boot, 14);
  const uint32_t fats = static_cast<uint8_t>(boot[16]);
  const uint32_t root_entries = boot_field16(boot, 17);
  const uint32_t fat_sectors = boot_field16(boot, 22);
  const uint32_t per_cluster = static_cast<uint8_t>(boot[13]);
  // Rounds up, so a partly filled last sector of the root directory counts as a whole one.
  const uint32_t root_sectors = (root_entries * 32 + sector - 1) / sector;
  const uint64_t first_data = reserved + fats * fat_sectors + root_sectors;
  return offset_ + (first_data + (cluster - 2) * per_cluster) * sector;
}

ZelkProcess::ZelkProcess(const std::vector<std::string>& args,
                         const std::string& locale) {
  std::vector<std::string> argv = {ZELK_BINARY};
  // spawn pins LC_ALL=C, so another locale is set by env, which then replaces itself with zelk;
  // pid_ is therefore zelk's own process either way.
  if (locale != "C") argv = {"/usr/bin/env", "LC_ALL=" + locale, ZELK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, kDefaultEpoch, in_, out_fd_, err_fd_);
}

// finish resets pid_, so this acts only when the test left without calling it. The child then gets
// one second before it is killed, which counts as a failure.
ZelkProcess::~ZelkProcess() {
  if (pid_ > 0) finish(1000);
}

// Loops because a pipe may take only part of the keys in one write. After finish the descriptor is
// -1 and the call does nothing.
void ZelkProcess::send(const std::string& keys) {
  if (in_ < 0) return;
  // A program that has ended takes no more keys; EPIPE is not a test fault.
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(in_, keys.data() + done, keys.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
}

// Does one poll and at most one read per stream. A timeout or an interrupted poll also returns
// true, so callers must keep their own deadline.
bool ZelkProcess::pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int ready = poll(fds, 2, timeout_ms);
  if (ready <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// Searches all output collected so far, so text printed before the call matches at once. No text
// is missed at the end: pump returns false only when both streams are closed, and a pass that
// reads text leaves that stream open.
bool ZelkProcess::wait_for(const std::string& text, int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  while (out_.find(text) == std::string::npos &&
         err_.find(text) == std::string::npos) {
    const int64_t left = deadline - now_ms();
    if (left <= 0 || !pump(static_cast<int>(left))) return false;
  }
  return true;
}

// Closing stdin tells the program that no more answers come; then both streams are read to their
// end before the status is collected. Call it once for the status: a second call returns the same
// text but status 0.
CommandResult ZelkProcess::finish(int timeout_ms) {
  CommandResult result;
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  const int64_t deadline = now_ms() + timeout_ms;
  bool killed = false;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) {
      ADD_FAILURE() << "zelk did not end; stdout so far:\n" << out_;
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    pump(static_cast<int>(left));
  }
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int raw = 0;
  if (pid_ > 0) waitpid(pid_, &raw, 0);
  pid_ = -1;
  result.status = killed ? 128 + SIGKILL : decode_status(raw);
  // Checked here so that a sanitizer report fails the test even when the caller never looks at the
  // status.
  EXPECT_NE(result.status, kSanitizerExit) << err_;
  result.out = out_;
  result.err = err_;
  return result;
}

CommandResult run_zelk(const std::vector<std::string>& args,
                       const std::string& input, const std::string& locale) {
  ZelkProcess zelk(args, locale);
  zelk.send(input);
  return zelk.finish();
}

// "\x1b[1;7mYes\x1b[0m" becomes "Yes". The inner loop stops on the final letter and the outer ++i
// steps over it; a sequence cut off by the end of the text is dropped.
std::string strip_escapes(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() &&
             !std::isalpha(static_cast<unsigned char>(text[i]))) {
        ++i;
      }
      continue;
    }
    plain += text[i];
  }
  return plain;
}

// Each stream is searched on its own, so text split between the two is not found.
bool shows(const CommandResult& r, const std::string& text) {
  return strip_escapes(r.out).find(text) != std::string::npos ||
         strip_escapes(r.err).find(text) != std::string::npos;
}

// The first character becomes "?", because deletion overwrites that byte of a FAT name; name must
// not be empty, or substr throws. Short names are padded to 12, the width of 8.3 with its dot, and
// longer ones are kept whole. FAT times count in two-second steps, so 57 seconds shows as 56.
std::string entry_line(const std::string& name, const std::string& attributes,
                       uint32_t size, long epoch, uint16_t cluster) {
  time_t t = static_cast<time_t>(epoch);
  tm utc{};
  gmtime_r(&t, &utc);
  std::string shown = "?" + name.substr(1);
  shown.resize(std::max<size_t>(shown.size(), 12), ' ');
  char line[128];
  std::snprintf(line, sizeof line,
                "%s  %s%10u  %02d/%02d/%02d  %02d:%02d:%02d  cluster:%04XH  \n",
                shown.c_str(), attributes.c_str(), size, utc.tm_year % 100,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec / 2 * 2, cluster);
  return line;
}

::testing::AssertionResult same_bytes(const std::string& actual,
                                      const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  // If one text is the start of the other, i stops at the shorter length: "abc" against "abcd"
  // differs at byte 3.
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
    ++i;
  }
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size()
         << ", first difference at byte " << i;
}

// For runs {2, 1} the volume first gets a 2-cluster filler, the gap file and a 1-cluster filler;
// with the fillers gone, the target takes their places in two pieces. The bytes must need exactly
// as many clusters as the runs add up to.
std::vector<uint16_t> place_fragmented(const FatImage& image,
                                       const std::string& target,
                                       const std::string& bytes,
                                       const std::vector<uint32_t>& runs,
                                       const std::vector<Gap>& gaps) {
  const uint32_t cluster = image.cluster_bytes();
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  for (size_t i = 0; i < runs.size(); ++i) {
    image.copy_in(folder + "PAD" + std::to_string(i) + ".TMP",
                  std::string(runs[i] * cluster, 'p'));
    if (i < gaps.size()) image.copy_in(gaps[i].name, gaps[i].bytes);
  }
  // A separate loop, because a filler deleted any earlier would leave a hole for the next gap file
  // to fill.
  for (size_t i = 0; i < runs.size(); ++i) {
    image.remove(folder + "PAD" + std::to_string(i) + ".TMP");
  }
  image.copy_in(target, bytes);
  // The chain must be read before the target is deleted, since deletion frees its FAT entries.
  std::vector<uint16_t> clusters = image.clusters(target);
  size_t pieces = 1;
  for (size_t i = 1; i < clusters.size(); ++i) {
    // A new piece starts wherever a cluster does not follow the one before: 2, 3, 6 makes two.
    // Only the number of pieces is compared with the plan, not their lengths.
    if (clusters[i] != clusters[i - 1] + 1) ++pieces;
  }
  EXPECT_EQ(pieces, runs.size()) << "the target is not laid out as planned";
  image.remove(target);
  for (const Gap& g : gaps) {
    if (g.deleted) image.remove(g.name);
  }
  return clusters;
}

}  // namespace zelk::e2e
