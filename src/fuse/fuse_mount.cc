// 3.12: the version whose fuse_loop_mt takes the fuse_loop_cfg_* config
// (an older version reads that config as the old struct: a thread made and
// ended for every request).
#define FUSE_USE_VERSION 312

#include "fuse/fuse_mount.h"

#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace zelk {

namespace {

// Files this big are read straight from the image at each read (direct_io):
// they are mostly copied or played once, and the page cache would hold their
// bytes a second time beside the image's own. Smaller ones (photos) stay in
// the page cache, for viewers that read them again or map them shared
// (which direct_io refuses).
constexpr uint64_t kStreamedBytes = uint64_t{64} << 20;
// A streamed file's read is one round trip to this process per request:
// large requests, but each within the 1 MiB pipe that libfuse splices the
// reply through (else it copies the bytes through memory).
constexpr uint32_t kMaxRead = 512 * 1024;
constexpr uint32_t kStreamedBlock = 2 * kMaxRead;

MountedTree& tree() {
  return *static_cast<MountedTree*>(fuse_get_context()->private_data);
}

// What mktime gives, without its cost: glibc's mktime looks at
// /etc/localtime again at every call (a stat for each file listed), where
// localtime_r keeps what it read once.
time_t local_seconds(struct tm local) {
  const time_t as_utc = ::timegm(&local);
  if (as_utc == static_cast<time_t>(-1)) return as_utc;
  time_t when = as_utc;
  // The offset at the instant itself, found from one a few hours off.
  for (int pass = 0; pass < 2; ++pass) {
    struct tm probe {};
    if (::localtime_r(&when, &probe) == nullptr) return static_cast<time_t>(-1);
    when = as_utc - probe.tm_gmtoff;
  }
  return when;
}

void fill_stat(MountedTree& t, uint64_t id, struct stat* st) {
  static const uid_t uid = ::getuid();
  static const gid_t gid = ::getgid();
  std::memset(st, 0, sizeof *st);
  const MountedStat s = t.stat(id);
  st->st_ino = id + 1;
  st->st_uid = uid;
  st->st_gid = gid;
  if (s.folder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(s.size);
    st->st_blocks = static_cast<blkcnt_t>((s.size + 511) / 512);
  }
  // The size cat and cp read by.
  st->st_blksize = static_cast<blksize_t>(
      !s.folder && s.size >= kStreamedBytes ? kStreamedBlock : t.block_bytes());
  time_t when = 0;
  if (s.has_time) {
    struct tm local {};
    local.tm_year = s.year - 1900;
    local.tm_mon = s.month - 1;
    local.tm_mday = s.day;
    local.tm_hour = s.hour;
    local.tm_min = s.minute;
    local.tm_sec = s.second;
    when = s.utc ? ::timegm(&local) : local_seconds(local);
    if (when == static_cast<time_t>(-1)) when = 0;
  }
  st->st_mtim.tv_sec = when;
  st->st_atim.tv_sec = when;
  st->st_ctim.tv_sec = when;
  st->st_mtim.tv_nsec = s.nanoseconds;
  st->st_atim.tv_nsec = s.nanoseconds;
  st->st_ctim.tv_nsec = s.nanoseconds;
}

int op_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  MountedTree& t = tree();
  const auto id = t.lookup(path);
  if (!id) return -ENOENT;
  fill_stat(t, *id, st);
  return 0;
}

// With offsets, so that libfuse gives the kernel each entry's node and
// attributes (readdirplus) and ls -l needs no lookup of its own per file.
int op_readdir(const char* path, void* out, fuse_fill_dir_t fill, off_t offset,
               struct fuse_file_info*, enum fuse_readdir_flags flags) {
  MountedTree& t = tree();
  const auto id = t.lookup(path);
  if (!id) return -ENOENT;
  const MountedStat s = t.stat(*id);
  if (!s.folder) return -ENOTDIR;
  if (s.unreadable) return -EIO;
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
  const std::vector<uint64_t> children = t.children(*id);
  // Entry k (".", "..", then the children) goes with offset k + 1: where
  // the next call starts.
  const uint64_t total = children.size() + 2;
  struct stat st;
  for (uint64_t k = offset < 0 ? 0 : static_cast<uint64_t>(offset); k < total;
       ++k) {
    const off_t next = static_cast<off_t>(k + 1);
    int full = 0;
    if (k < 2) {
      full = fill(out, k == 0 ? "." : "..", nullptr, next,
                  static_cast<fuse_fill_dir_flags>(0));
    } else {
      const uint64_t c = children[k - 2];
      if (plus) fill_stat(t, c, &st);
      full = fill(out, t.name(c).c_str(), plus ? &st : nullptr, next,
                  plus ? FUSE_FILL_DIR_PLUS
                       : static_cast<fuse_fill_dir_flags>(0));
    }
    if (full != 0) break;
  }
  return 0;
}

int op_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY ||
      (fi->flags & (O_TRUNC | O_APPEND | O_CREAT)) != 0) {
    return -EROFS;
  }
  MountedTree& t = tree();
  const auto id = t.lookup(path);
  if (!id) return -ENOENT;
  const MountedStat s = t.stat(*id);
  if (s.folder) return -EISDIR;
  fi->fh = *id;
  if (s.size >= kStreamedBytes) {
    fi->direct_io = 1;
  } else {
    // Nothing under the mount ever changes while it is mounted.
    fi->keep_cache = 1;
  }
  return 0;
}

// A buffer vector of count buffers, in one block that libfuse frees.
struct fuse_bufvec* new_bufvec(size_t count) {
  const size_t n = std::max<size_t>(count, 1);
  auto* vec = static_cast<struct fuse_bufvec*>(
      std::calloc(1, sizeof(struct fuse_bufvec) +
                         (n - 1) * sizeof(struct fuse_buf)));
  if (vec != nullptr) vec->count = n;
  return vec;
}

// The image's bytes go to the kernel by descriptor and offset, so that it
// splices them to the reader without a copy through this process; only
// what has no descriptor is read into memory.
int op_read_buf(const char*, struct fuse_bufvec** out, size_t size,
                off_t offset, struct fuse_file_info* fi) {
  if (offset < 0) return -EINVAL;
  MountedTree& t = tree();
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
  std::vector<MountedPiece> pieces;
  if (t.pieces(fi->fh, static_cast<uint64_t>(offset), length, pieces)) {
    struct fuse_bufvec* vec = new_bufvec(pieces.size());
    if (vec == nullptr) return -ENOMEM;
    for (size_t k = 0; k < pieces.size(); ++k) {
      struct fuse_buf& buf = vec->buf[k];
      buf.size = pieces[k].length;
      buf.flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD |
                                                   FUSE_BUF_FD_SEEK);
      buf.fd = pieces[k].fd;
      buf.pos = static_cast<off_t>(pieces[k].offset);
    }
    *out = vec;
    return 0;
  }
  void* bytes = std::malloc(std::max<size_t>(length, 1));
  if (bytes == nullptr) return -ENOMEM;
  const int64_t n = t.read(fi->fh, static_cast<uint64_t>(offset), length,
                           static_cast<uint8_t*>(bytes));
  struct fuse_bufvec* vec = n < 0 ? nullptr : new_bufvec(1);
  if (vec == nullptr) {
    std::free(bytes);
    return n < 0 ? -EIO : -ENOMEM;
  }
  vec->buf[0].mem = bytes;
  vec->buf[0].size = static_cast<size_t>(n);
  *out = vec;
  return 0;
}

int op_statfs(const char*, struct statvfs* st) {
  MountedTree& t = tree();
  std::memset(st, 0, sizeof *st);
  const uint32_t block = std::max<uint32_t>(t.block_bytes(), 512);
  st->f_bsize = block;
  st->f_frsize = block;
  st->f_blocks = t.volume_bytes() / block;
  st->f_files = t.node_count();
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

// The value, or its size when size is 0, as the getxattr/listxattr calls
// want it.
int give(const std::string& value, char* out, size_t size) {
  if (size == 0) return static_cast<int>(value.size());
  if (size < value.size()) return -ERANGE;
  std::memcpy(out, value.data(), value.size());
  return static_cast<int>(value.size());
}

// Only user.* attributes are kept. Saying that the others (ACLs, security
// labels) are not supported, rather than absent, lets ls -l stop asking for
// them after the first file instead of asking twice for every file.
bool foreign_attribute(const char* name) {
  return std::strncmp(name, "user.", 5) != 0;
}

int op_getxattr(const char* path, const char* name, char* out, size_t size) {
  if (foreign_attribute(name)) return -EOPNOTSUPP;
  MountedTree& t = tree();
  const auto id = t.lookup(path);
  if (!id) return -ENOENT;
  const auto value = t.attribute(*id, name);
  if (!value) return -ENODATA;
  return give(*value, out, size);
}

int op_listxattr(const char* path, char* out, size_t size) {
  MountedTree& t = tree();
  const auto id = t.lookup(path);
  if (!id) return -ENOENT;
  std::string names;
  for (const std::string& n : t.attribute_names(*id)) {
    names += n;
    names.push_back('\0');
  }
  return give(names, out, size);
}

int op_access(const char* path, int mask) {
  if ((mask & W_OK) != 0) return -EROFS;
  return tree().lookup(path) ? 0 : -ENOENT;
}

void* op_init(struct fuse_conn_info* connection, struct fuse_config* config) {
  if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
    connection->want |= FUSE_CAP_SPLICE_WRITE;
  }
  // The tree is fixed for the whole mount: the kernel may keep it all.
  config->kernel_cache = 1;
  connection->max_read = kMaxRead;
  config->entry_timeout = 3600;
  config->attr_timeout = 3600;
  config->negative_timeout = 3600;
  config->use_ino = 1;
  return fuse_get_context()->private_data;
}

int refuse_path(const char*) { return -EROFS; }
int refuse_mode(const char*, mode_t) { return -EROFS; }
int refuse_two(const char*, const char*) { return -EROFS; }

}  // namespace

int serve_mount(const std::string& directory, const std::string& source,
                MountedTree& mounted, std::string& error) {
  struct fuse_operations ops {};
  ops.getattr = op_getattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.read_buf = op_read_buf;
  ops.statfs = op_statfs;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.access = op_access;
  ops.init = op_init;
  ops.mkdir = refuse_mode;
  ops.unlink = refuse_path;
  ops.rmdir = refuse_path;
  ops.symlink = refuse_two;
  ops.link = refuse_two;
  ops.rename = [](const char*, const char*, unsigned) { return -EROFS; };
  ops.chmod = [](const char*, mode_t, struct fuse_file_info*) { return -EROFS; };
  ops.chown = [](const char*, uid_t, gid_t, struct fuse_file_info*) {
    return -EROFS;
  };
  ops.truncate = [](const char*, off_t, struct fuse_file_info*) {
    return -EROFS;
  };
  ops.write = [](const char*, const char*, size_t, off_t,
                 struct fuse_file_info*) { return -EROFS; };
  ops.create = [](const char*, mode_t, struct fuse_file_info*) {
    return -EROFS;
  };
  ops.mknod = [](const char*, mode_t, dev_t) { return -EROFS; };
  ops.utimens = [](const char*, const struct timespec*,
                   struct fuse_file_info*) { return -EROFS; };
  ops.setxattr = [](const char*, const char*, const char*, size_t, int) {
    return -EROFS;
  };
  ops.removexattr = [](const char*, const char*) { return -EROFS; };

  // Commas would split the option.
  std::string name = source;
  std::replace(name.begin(), name.end(), ',', '_');
  // max_read is given both here and in init, as libfuse wants.
  const std::string options = "ro,default_permissions,fsname=" + name +
                              ",subtype=zelk,max_read=" +
                              std::to_string(kMaxRead);
  std::vector<std::string> words = {"zelk", "-o", options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()),
                                         argv.data());
  struct fuse* fs = fuse_new(&args, &ops, sizeof ops, &mounted);
  fuse_opt_free_args(&args);
  if (fs == nullptr) {
    error = "the FUSE file system cannot be made";
    return 1;
  }
  if (fuse_mount(fs, directory.c_str()) != 0) {
    fuse_destroy(fs);
    error = directory + ": cannot be mounted (is /dev/fuse there, and "
                        "fusermount3?)";
    return 1;
  }
  struct fuse_session* session = fuse_get_session(fs);
  // libfuse only takes signals whose handler is the default.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  if (fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(fs);
    fuse_destroy(fs);
    error = "the signal handlers cannot be set";
    return 1;
  }
  // Readahead asks for several parts of a file at once; the tree guards
  // what it shares.
  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  if (loop == nullptr) {
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    error = "the FUSE loop cannot be made";
    return 1;
  }
  fuse_loop_cfg_set_max_threads(loop, 8);
  // Idle threads kept, not ended and made again for each request.
  fuse_loop_cfg_set_idle_threads(loop, 8);
  const int result = fuse_loop_mt(fs, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fs);
  fuse_destroy(fs);
  if (result < 0) {
    error = std::string("the mount ended: ") + std::strerror(-result);
    return 1;
  }
  return 0;
}

}  // namespace zelk
