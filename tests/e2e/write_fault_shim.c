/* Preloaded into zelk by the write-fault tests: the Nth pwrite, fsync,
 * fdatasync, syncfs, linkat or flock of a folder (counted from 1, FAULT_AT; the image's, the undo file's, a
 * copied file's) is not made; FAULT_KIND says what happens instead: "kill"
 * ends the process at once with SIGKILL, "eio" and "enospc" fail the call
 * with that error; "kill-after" makes the call, then kills. Apart from those, the Nth write(2)
 * or copy_file_range(2) to a file below the folder FAULT_DIR
 * (FAULT_FILE_WRITE_AT) kills the process before it is made.
 * STOP_AT_SYNCFS stops the process (SIGSTOP) before its first syncfs, and
 * NO_TMPFILE makes every open of an unnamed file fail (EOPNOTSUPP), so that
 * a copy-out's files wait under temporary names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;
static int kill_when_done;

static int fault_now(void) {
  const char* at = getenv("FAULT_AT");
  if (at == NULL || ++calls != atol(at)) return 0;
  const char* kind = getenv("FAULT_KIND");
  if (kind != NULL && strcmp(kind, "kill") == 0) raise(SIGKILL);
  if (kind != NULL && strcmp(kind, "kill-after") == 0) {
    kill_when_done = 1;
    return 0;
  }
  errno = kind != NULL && strcmp(kind, "enospc") == 0 ? ENOSPC : EIO;
  return 1;
}

static long done(long result) {
  if (kill_when_done) raise(SIGKILL);
  return result;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (fault_now()) return -1;
  return done(real(fd, buffer, count, offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (fault_now()) return -1;
  return (int)done(real(fd));
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (fault_now()) return -1;
  return (int)done(real(fd));
}

int syncfs(int fd) {
  static int (*real)(int);
  static int stopped;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  if (getenv("STOP_AT_SYNCFS") != NULL && !stopped) {
    stopped = 1;
    raise(SIGSTOP);
  }
  if (fault_now()) return -1;
  return (int)done(real(fd));
}

int linkat(int from_folder, const char* from, int to_folder, const char* to,
           int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL) {
    real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  }
  if (fault_now()) return -1;
  return (int)done(real(from_folder, from, to_folder, to, flags));
}

static long file_writes;

static int below_fault_dir(int fd) {
  const char* dir = getenv("FAULT_DIR");
  struct stat info;
  if (dir == NULL || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strncmp(target, dir, strlen(dir)) == 0;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* at = getenv("FAULT_FILE_WRITE_AT");
  if (at != NULL && below_fault_dir(fd) && ++file_writes == atol(at)) {
    raise(SIGKILL);
  }
  return real(fd, buffer, count);
}

ssize_t copy_file_range(int from, off_t* from_offset, int to, off_t* to_offset,
                        size_t count, unsigned flags) {
  static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
  if (real == NULL) {
    real = (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range");
  }
  const char* at = getenv("FAULT_FILE_WRITE_AT");
  if (at != NULL && below_fault_dir(to) && ++file_writes == atol(at)) {
    raise(SIGKILL);
  }
  return real(from, from_offset, to, to_offset, count, flags);
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  if (real == NULL) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  /* The copy-out's holds of its folders only: the image's lock comes
   * before any write and is not counted. */
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && fault_now()) return -1;
  return (int)done(real(fd, operation));
}

static int open_at(const char* symbol, int folder, const char* path, int flags,
                   mode_t mode) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("NO_TMPFILE") != NULL) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list list;
    va_start(list, flags);
    mode = (mode_t)va_arg(list, int);
    va_end(list);
  }
  return open_at("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list list;
    va_start(list, flags);
    mode = (mode_t)va_arg(list, int);
    va_end(list);
  }
  return open_at("openat64", folder, path, flags, mode);
}
