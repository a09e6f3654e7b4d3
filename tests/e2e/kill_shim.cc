// Preloaded into zelk by the kill tests: with ZELK_KILL_AT_PWRITE=N the
// process kills itself with SIGKILL just before its Nth positioned write,
// which is how zelk writes its images, as kill -9 or a power cut would.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long writes_seen = 0;

void maybe_die() {
  const char* at = std::getenv("ZELK_KILL_AT_PWRITE");
  if (at != nullptr && ++writes_seen == std::atol(at)) kill(getpid(), SIGKILL);
}

using WriteCall = ssize_t (*)(int, const void*, size_t, off_t);

WriteCall next_call(const char* name) {
  return reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count,
                          off_t offset) {
  static WriteCall real = next_call("pwrite");
  maybe_die();
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count,
                            off_t offset) {
  static WriteCall real = next_call("pwrite64");
  maybe_die();
  return real(fd, buffer, count, offset);
}
