// The undo file on the host: a failed append leaves the file ending with
// its last whole record, so that --revert still takes it.

#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/linux/linux_files.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

off_t size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A file size limit stands in for a full disk: the second append is cut
// inside itself, and the file is cut back to the first.
TEST(UndoLog, AFailedAppendIsCutBackToTheLastWholeRecord) {
  test::TempDir dir;
  const std::string path = dir.file("card.undo");
  const std::vector<uint8_t> header(64, 'H');
  const std::vector<uint8_t> record(532, 'R');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    int error = 0;
    auto log = create_undo_log(path, header, error);
    if (log == nullptr) ::_exit(10);
    const rlimit limit{64 + 532 + 300, 64 + 532 + 300};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(11);
    if (log->append_durably(record.data(), record.size()) != 0) ::_exit(12);
    if (log->append_durably(record.data(), record.size()) != EFBIG) {
      ::_exit(13);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(size_of(path), 64 + 532);
}

}  // namespace
}  // namespace zelk
