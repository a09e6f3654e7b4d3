// The low-level libfuse API: the kernel's node ids are the tree's own, so
// no request walks a path, and this file runs its own loop of workers.
// 3.12: the version whose structures this code fills.
#define FUSE_USE_VERSION 312

#include "fuse/fuse_mount.h"

#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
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
// Nothing under the mount changes while it is mounted: the kernel may keep
// every name and attribute for as long as it likes.
constexpr double kForever = 365.0 * 24 * 3600;
// Readahead and several readers ask for several things at once.
constexpr int kWorkers = 8;
// How long a worker that has just answered keeps looking for the next
// request before it sleeps. A reader's next request mostly comes within a
// few tens of microseconds; a sleeping worker takes as long again only to
// wake (longer still in a virtual machine, where an idle processor halts).
constexpr auto kSpin = std::chrono::microseconds(200);
// What readdir says of ".." (whose node this file does not look up).
constexpr ino_t kUnknownIno = 0xffffffff;

// The kernel's node ids are the tree's ids plus one, with the tree's root
// and id 0 swapped so that the root is node 1 whatever its id.
class Server {
 public:
  explicit Server(MountedTree& tree)
      : tree_(tree), root_(tree.lookup("/").value_or(0)) {}

  MountedTree& tree() { return tree_; }
  uint64_t id(fuse_ino_t ino) const { return swap(ino - 1); }
  fuse_ino_t ino(uint64_t id) const { return swap(id) + 1; }

  // The child of folder by that name, from an index of the folder made at
  // its first lookup (readdirplus gives most nodes without one).
  std::optional<uint64_t> child(uint64_t folder, const std::string& name) {
    {
      const std::shared_lock<std::shared_mutex> hold(lock_);
      const auto found = index_.find(folder);
      if (found != index_.end()) return in(found->second, name);
    }
    Names names;
    for (uint64_t c : tree_.children(folder)) names.emplace(tree_.name(c), c);
    const std::unique_lock<std::shared_mutex> hold(lock_);
    const auto made = index_.emplace(folder, std::move(names)).first;
    return in(made->second, name);
  }

  bool no_opendir = false;

 private:
  using Names = std::unordered_map<std::string, uint64_t>;
  static std::optional<uint64_t> in(const Names& names,
                                    const std::string& name) {
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
  }
  uint64_t swap(uint64_t v) const {
    return v == root_ ? 0 : v == 0 ? root_ : v;
  }

  MountedTree& tree_;
  const uint64_t root_;
  std::shared_mutex lock_;
  std::unordered_map<uint64_t, Names> index_;
};

Server& server(fuse_req_t req) {
  return *static_cast<Server*>(fuse_req_userdata(req));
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

void fill_stat(Server& s, uint64_t id, const MountedStat& m, struct stat* st) {
  static const uid_t uid = ::getuid();
  static const gid_t gid = ::getgid();
  std::memset(st, 0, sizeof *st);
  st->st_ino = s.ino(id);
  st->st_uid = uid;
  st->st_gid = gid;
  if (m.folder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(m.size);
    st->st_blocks = static_cast<blkcnt_t>((m.size + 511) / 512);
  }
  // The size cat and cp read by.
  st->st_blksize = static_cast<blksize_t>(
      !m.folder && m.size >= kStreamedBytes ? kStreamedBlock
                                            : s.tree().block_bytes());
  time_t when = 0;
  if (m.has_time) {
    struct tm local {};
    local.tm_year = m.year - 1900;
    local.tm_mon = m.month - 1;
    local.tm_mday = m.day;
    local.tm_hour = m.hour;
    local.tm_min = m.minute;
    local.tm_sec = m.second;
    when = m.utc ? ::timegm(&local) : local_seconds(local);
    if (when == static_cast<time_t>(-1)) when = 0;
  }
  st->st_mtim.tv_sec = when;
  st->st_atim.tv_sec = when;
  st->st_ctim.tv_sec = when;
  st->st_mtim.tv_nsec = m.nanoseconds;
  st->st_atim.tv_nsec = m.nanoseconds;
  st->st_ctim.tv_nsec = m.nanoseconds;
}

void fill_entry(Server& s, uint64_t id, struct fuse_entry_param* e) {
  std::memset(e, 0, sizeof *e);
  e->ino = s.ino(id);
  e->attr_timeout = kForever;
  e->entry_timeout = kForever;
  fill_stat(s, id, s.tree().stat(id), &e->attr);
}

void op_init(void* data, struct fuse_conn_info* connection) {
  Server& s = *static_cast<Server*>(data);
  if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
    connection->want |= FUSE_CAP_SPLICE_WRITE;
  }
  // Every listing carries its entries' attributes: ls -l needs no lookup or
  // getattr of its own per file.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }
  // A folder needs no open and release of its own: two round trips less
  // for each folder listed.
  s.no_opendir = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
  connection->max_read = kMaxRead;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Server& s = server(req);
  const uint64_t folder = s.id(parent);
  if (!s.tree().stat(folder).folder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  struct fuse_entry_param e;
  const auto id = s.child(folder, name);
  if (!id) {
    // A name that is not there never will be.
    std::memset(&e, 0, sizeof e);
    e.entry_timeout = kForever;
    fuse_reply_entry(req, &e);
    return;
  }
  fill_entry(s, *id, &e);
  fuse_reply_entry(req, &e);
}

// Nodes live as long as the mount: nothing to forget.
void op_forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
void op_forget_multi(fuse_req_t req, size_t, struct fuse_forget_data*) {
  fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  Server& s = server(req);
  struct stat st;
  const uint64_t id = s.id(ino);
  fill_stat(s, id, s.tree().stat(id), &st);
  fuse_reply_attr(req, &st, kForever);
}

void op_opendir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  if (server(req).no_opendir) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// Entry k (".", "..", then the children) goes with offset k + 1: where the
// next request starts. As many entries as the kernel's buffer takes go in
// one reply.
void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
          bool plus) {
  Server& s = server(req);
  MountedTree& t = s.tree();
  const uint64_t id = s.id(ino);
  const MountedStat m = t.stat(id);
  if (!m.folder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if (m.unreadable) {
    fuse_reply_err(req, EIO);
    return;
  }
  const std::vector<uint64_t> children = t.children(id);
  const uint64_t total = children.size() + 2;
  thread_local std::vector<char> out;
  out.resize(size);
  size_t used = 0;
  struct fuse_entry_param e;
  for (uint64_t k = offset < 0 ? 0 : static_cast<uint64_t>(offset); k < total;
       ++k) {
    const off_t next = static_cast<off_t>(k + 1);
    const char* name = nullptr;
    if (k < 2) {
      // The kernel makes no node of "." or "..": its type is all it uses.
      std::memset(&e, 0, sizeof e);
      e.attr.st_mode = S_IFDIR;
      e.attr.st_ino = k == 0 ? ino : kUnknownIno;
      name = k == 0 ? "." : "..";
    } else {
      const uint64_t c = children[k - 2];
      if (plus) {
        fill_entry(s, c, &e);
      } else {
        std::memset(&e, 0, sizeof e);
        e.attr.st_ino = s.ino(c);
        e.attr.st_mode = t.stat(c).folder ? S_IFDIR : S_IFREG;
      }
      name = t.name(c).c_str();
    }
    const size_t room = size - used;
    const size_t need =
        plus ? fuse_add_direntry_plus(req, out.data() + used, room, name, &e,
                                      next)
             : fuse_add_direntry(req, out.data() + used, room, name, &e.attr,
                                 next);
    if (need > room) break;
    used += need;
  }
  fuse_reply_buf(req, out.data(), used);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                struct fuse_file_info*) {
  list(req, ino, size, offset, false);
}

void op_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                    struct fuse_file_info*) {
  list(req, ino, size, offset, true);
}

void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY ||
      (fi->flags & (O_TRUNC | O_APPEND | O_CREAT)) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  Server& s = server(req);
  const uint64_t id = s.id(ino);
  const MountedStat m = s.tree().stat(id);
  if (m.folder) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  fi->fh = id;
  if (m.size >= kStreamedBytes) {
    fi->direct_io = 1;
  } else {
    fi->keep_cache = 1;
  }
  // Nothing was written, so a close has nothing to flush.
  fi->noflush = 1;
  fuse_reply_open(req, fi);
}

// The image's bytes go to the kernel by descriptor and offset, so that it
// splices them to the reader without a copy through this process; only
// what has no descriptor is read into memory.
void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
             struct fuse_file_info* fi) {
  if (offset < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  MountedTree& t = server(req).tree();
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
  thread_local std::vector<MountedPiece> pieces;
  if (t.pieces(fi->fh, static_cast<uint64_t>(offset), length, pieces)) {
    if (pieces.empty()) {
      fuse_reply_buf(req, nullptr, 0);
      return;
    }
    thread_local std::vector<char> block;
    block.assign(sizeof(struct fuse_bufvec) +
                     pieces.size() * sizeof(struct fuse_buf),
                 0);
    auto* vec = reinterpret_cast<struct fuse_bufvec*>(block.data());
    vec->count = pieces.size();
    for (size_t k = 0; k < pieces.size(); ++k) {
      struct fuse_buf& buf = vec->buf[k];
      buf.size = pieces[k].length;
      buf.flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD |
                                                   FUSE_BUF_FD_SEEK);
      buf.fd = pieces[k].fd;
      buf.pos = static_cast<off_t>(pieces[k].offset);
    }
    fuse_reply_data(req, vec, static_cast<enum fuse_buf_copy_flags>(0));
    return;
  }
  // Kept by the thread: a fresh buffer this big would be mapped and
  // faulted in at every request.
  thread_local std::vector<uint8_t> bytes;
  if (bytes.size() < length) bytes.resize(length);
  const int64_t n = t.read(fi->fh, static_cast<uint64_t>(offset), length,
                           bytes.data());
  if (n < 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(bytes.data()),
                 static_cast<size_t>(n));
}

void op_statfs(fuse_req_t req, fuse_ino_t) {
  MountedTree& t = server(req).tree();
  struct statvfs st;
  std::memset(&st, 0, sizeof st);
  const uint32_t block = std::max<uint32_t>(t.block_bytes(), 512);
  st.f_bsize = block;
  st.f_frsize = block;
  st.f_blocks = t.volume_bytes() / block;
  st.f_files = t.node_count();
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// The value, or its size when size is 0, as getxattr and listxattr want it.
void give(fuse_req_t req, const std::string& value, size_t size) {
  if (size == 0) {
    fuse_reply_xattr(req, value.size());
  } else if (size < value.size()) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, value.data(), value.size());
  }
}

// Only user.* attributes are kept. Saying that the others (ACLs, security
// labels) are not supported, rather than absent, lets ls -l stop asking for
// them after the first file instead of asking twice for every file.
void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name,
                 size_t size) {
  if (std::strncmp(name, "user.", 5) != 0) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  Server& s = server(req);
  const auto value = s.tree().attribute(s.id(ino), name);
  if (!value) {
    fuse_reply_err(req, ENODATA);
    return;
  }
  give(req, *value, size);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  Server& s = server(req);
  std::string names;
  for (const std::string& n : s.tree().attribute_names(s.id(ino))) {
    names += n;
    names.push_back('\0');
  }
  give(req, names, size);
}

void op_access(fuse_req_t req, fuse_ino_t, int mask) {
  fuse_reply_err(req, (mask & W_OK) != 0 ? EROFS : 0);
}

// The workers of the loop. One at a time receives: it looks for the next
// request for a while, then sleeps in the kernel. The others wait here,
// not in the kernel, where each request would wake one of them for
// nothing; the receiver hands its turn on when it finds more requests
// waiting, and the main thread does when an answer takes long.
struct Loop {
  struct fuse_session* session = nullptr;
  int fd = -1;
  pthread_t main{};
  std::atomic<int> error{0};
  std::mutex lock;
  std::condition_variable turn;
  bool receiving = false;
  // When a request last came (steady clock ticks), and whether the main
  // thread has stopped looking in on the workers for want of requests.
  std::atomic<int64_t> last_request{0};
  std::atomic<bool> main_asleep{false};
};

struct Worker {
  Loop* loop = nullptr;
  pthread_t thread{};
  bool started = false;
  struct fuse_buf buf {};
};

bool pending(int fd) {
  struct pollfd ready {fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) != 0;
}

bool ended(Loop& loop) { return fuse_session_exited(loop.session) != 0; }

int64_t now_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// No request for a second.
bool idle(const Loop& loop) {
  using Ticks = std::chrono::steady_clock::duration;
  const auto second =
      std::chrono::duration_cast<Ticks>(std::chrono::seconds(1));
  return now_ticks() - loop.last_request.load() > second.count();
}

void* work(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  Loop& loop = *w.loop;
  bool answered = false;
  while (!ended(loop)) {
    {
      std::unique_lock<std::mutex> hold(loop.lock);
      loop.turn.wait(hold, [&] { return !loop.receiving || ended(loop); });
      if (ended(loop)) break;
      loop.receiving = true;
    }
    if (answered) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (!pending(loop.fd) && !ended(loop) &&
             std::chrono::steady_clock::now() < until) {
      }
    }
    // SIGUSR2 wakes it from here when the loop ends.
    const int got = ended(loop) ? 0 : fuse_session_receive_buf(loop.session,
                                                               &w.buf);
    {
      const std::lock_guard<std::mutex> hold(loop.lock);
      loop.receiving = false;
    }
    if (got == -EINTR || got == -EAGAIN) {
      loop.turn.notify_one();
      continue;
    }
    if (got <= 0) {
      if (got < 0) loop.error = got;
      fuse_session_exit(loop.session);
      loop.turn.notify_all();
      break;
    }
    loop.last_request = now_ticks();
    if (loop.main_asleep.exchange(false)) pthread_kill(loop.main, SIGUSR1);
    if (pending(loop.fd)) loop.turn.notify_one();
    fuse_session_process_buf(loop.session, &w.buf);
    answered = true;
  }
  // The main thread waits for the first worker to end, or for a signal.
  pthread_kill(loop.main, SIGUSR1);
  return nullptr;
}

// The signals the loop's main thread takes through sigwaitinfo: those that
// end the mount, and the workers' word that one has ended.
sigset_t loop_signals() {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGHUP);
  sigaddset(&wanted, SIGUSR1);
  return wanted;
}

// Serves until a signal or the unmount ends the session; 0, or the error
// that ended it. Called with loop_signals() blocked.
int run_loop(struct fuse_session* session) {
  sigset_t wanted = loop_signals();
  // Only there to cut a worker's wait for a request short (no SA_RESTART).
  struct sigaction wake_worker {};
  wake_worker.sa_handler = [](int) {};
  sigemptyset(&wake_worker.sa_mask);
  struct sigaction old_wake {};
  sigaction(SIGUSR2, &wake_worker, &old_wake);
  Loop loop;
  loop.session = session;
  loop.fd = fuse_session_fd(session);
  loop.main = pthread_self();
  std::vector<Worker> workers(kWorkers);
  int started = 0;
  for (Worker& w : workers) {
    w.loop = &loop;
    w.started = pthread_create(&w.thread, nullptr, work, &w) == 0;
    if (w.started) ++started;
  }
  if (started == 0) fuse_session_exit(session);
  while (fuse_session_exited(session) == 0) {
    siginfo_t info;
    // A request that came while the receiver answers a long one (a first
    // read computes a chain) waits no longer than a tick for another
    // worker. An idle mount is not looked in on: the next request wakes
    // this thread (checked again after saying so, so that one cannot slip
    // between).
    int sig = 0;
    if (idle(loop)) {
      loop.main_asleep = true;
      if (idle(loop)) sig = sigwaitinfo(&wanted, &info);
      loop.main_asleep = false;
    } else {
      struct timespec tick {0, 1000 * 1000};
      sig = sigtimedwait(&wanted, &info, &tick);
    }
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      fuse_session_exit(session);
    } else if (sig < 0 && pending(loop.fd)) {
      loop.turn.notify_one();
    }
  }
  loop.turn.notify_all();
  // Woken until they have ended: a signal that comes between a worker's
  // look at the session and its read would be missed.
  for (Worker& w : workers) {
    while (w.started) {
      loop.turn.notify_all();
      pthread_kill(w.thread, SIGUSR2);
      struct timespec until {};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += 10 * 1000 * 1000;
      if (until.tv_nsec >= 1000 * 1000 * 1000) {
        until.tv_nsec -= 1000 * 1000 * 1000;
        ++until.tv_sec;
      }
      if (pthread_timedjoin_np(w.thread, nullptr, &until) == 0) break;
    }
    std::free(w.buf.mem);
  }
  sigaction(SIGUSR2, &old_wake, nullptr);
  // A worker's last word may still be pending.
  struct timespec none {};
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  while (sigtimedwait(&wake, nullptr, &none) == SIGUSR1) {
  }
  if (started == 0) return -EAGAIN;
  return loop.error;
}

}  // namespace

int serve_mount(const std::string& directory, const std::string& source,
                MountedTree& mounted, std::string& error) {
  struct fuse_lowlevel_ops ops {};
  ops.init = op_init;
  ops.lookup = op_lookup;
  ops.forget = op_forget;
  ops.forget_multi = op_forget_multi;
  ops.getattr = op_getattr;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.readdirplus = op_readdirplus;
  ops.open = op_open;
  ops.read = op_read;
  ops.statfs = op_statfs;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.access = op_access;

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
  Server server(mounted);
  struct fuse_session* session =
      fuse_session_new(&args, &ops, sizeof ops, &server);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    error = "the FUSE file system cannot be made";
    return 1;
  }
  // Blocked from before the mount is there (a SIGTERM as soon as it shows
  // must still unmount it) and in every thread (the workers inherit it),
  // so that they come to the loop's main thread, through sigwaitinfo.
  const sigset_t wanted = loop_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &wanted, &before);
  if (fuse_session_mount(session, directory.c_str()) != 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    fuse_session_destroy(session);
    error = directory + ": cannot be mounted (is /dev/fuse there, and "
                        "fusermount3?)";
    return 1;
  }
  // What libfuse's own signal handlers would have done beside ending the
  // loop, which run_loop does itself.
  std::signal(SIGPIPE, SIG_IGN);
  const int result = run_loop(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (result < 0) {
    error = std::string("the mount ended: ") + std::strerror(-result);
    return 1;
  }
  return 0;
}

}  // namespace zelk
