/*
 * Builds a view of each mapped drive and serves the views as one FUSE file system. FAT drives get
 * a deleted-file tree behind an adapter, while exFAT drives bring a view that already fits the
 * mount interface. One drive is mounted directly; several are joined under a root with a folder
 * for each letter, and the drive's position is packed into the upper half of the node number. A
 * single mutex, owned by the mounting function, is shared by all the views, since they read the
 * same image. The views and the mutex must therefore outlive the mounted tree.
 */
#include "app/mount_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "dialog/volume_messages.h"
#include "fuse/fuse_mount.h"
#include "os/platform.h"
#include "os/linux/linux_platform.h"
#include "os/program_exit.h"
#include "recover/copy_out.h"
#include "view/deleted_tree.h"
#include "view/exfat_view.h"

namespace zelk {

namespace {

// One drive's view as the FUSE glue asks for it. Its names and fields are
// fixed once built; what a first read computes, and the volume's buffers,
// are taken by one thread at a time: the lock is shared by the drives of
// one image, whose store is one.
class TreeMount : public MountedTree {
 public:
  // Keeps references only: the tree, the context and the lock belong to mount_drive and must
  // outlive this object.
  TreeMount(DeletedTree& tree, const DriveContext& context, time_t image_time,
            std::mutex& lock)
      : tree_(tree), context_(context), image_time_(image_time), lock_(lock) {}

  std::optional<uint64_t> lookup(std::string_view path) override {
    return tree_.find(path);
  }
  MountedStat stat(uint64_t id) override {
    const ViewNode& node = tree_.node(static_cast<NodeId>(id));
    MountedStat s;
    LocalTime time;
    // A null result means the entry has no usable date; has_time then stays false, and the fields
    // copied below carry no meaning.
    s.has_time = dos_local_time(node.date, node.time, time) != nullptr;
    s.year = time.year;
    s.month = time.month;
    s.day = time.day;
    s.hour = time.hour;
    s.minute = time.minute;
    s.second = time.second;
    // The root and the index have no entry of their own: without a label
    // entry they take the image's time.
    const bool own_entry = id != kRootNode &&
                           node.kind != ViewKind::kIndexFolder &&
                           node.kind != ViewKind::kIndexFile;
    // This replaces the whole struct, so it has to come before the folder flag, the size and the
    // unreadable mark are filled in.
    if (!s.has_time && !own_entry) s = mounted_time(image_time_, false);
    s.folder = node.is_folder();
    s.unreadable = node.unreadable;
    s.size = node.size;
    return s;
  }
  std::vector<uint64_t> children(uint64_t id) override {
    const auto& c = tree_.node(static_cast<NodeId>(id)).children;
    return {c.begin(), c.end()};
  }
  const std::string& name(uint64_t id) override {
    return tree_.node(static_cast<NodeId>(id)).name;
  }
  int64_t read(uint64_t id, uint64_t offset, uint32_t length,
               uint8_t* buffer) override {
    const std::lock_guard<std::mutex> hold(lock_);
    return tree_.read(static_cast<NodeId>(id), offset, length, buffer);
  }
  bool pieces(uint64_t id, uint64_t offset, uint32_t length,
              std::vector<MountedPiece>& out) override {
    // The lock also guards pieces_, a scratch list kept between calls to reuse its memory. The
    // result is copied to the caller's list before the lock is released.
    const std::lock_guard<std::mutex> hold(lock_);
    if (!tree_.pieces(static_cast<NodeId>(id), offset, length, pieces_)) {
      return false;
    }
    out.clear();
    for (const ImagePiece& p : pieces_) out.push_back({p.fd, p.offset, p.length});
    return true;
  }
  std::vector<std::string> attribute_names(uint64_t id) override {
    return tree_.attribute_names(static_cast<NodeId>(id));
  }
  std::optional<std::string> attribute(uint64_t id,
                                       std::string_view name) override {
    const std::lock_guard<std::mutex> hold(lock_);
    return tree_.attribute(static_cast<NodeId>(id), name);
  }
  uint64_t volume_bytes() override {
    // Cluster numbers start at 2, so the count is the highest number less 1: with 2048-byte
    // clusters and a highest number of 101, that is 100 clusters or 204800 bytes. The product is
    // taken in 64 bits so that large volumes do not wrap.
    return uint64_t{context_.cluster_bytes} *
           (highest_cluster_number(context_) - 1);
  }
  uint32_t block_bytes() override { return context_.cluster_bytes; }
  uint64_t node_count() override { return tree_.node_count(); }

 private:
  DeletedTree& tree_;
  const DriveContext& context_;
  time_t image_time_;
  std::mutex& lock_;
  std::vector<ImagePiece> pieces_;
};

// The drives of a partitioned image, each a folder of the root named by
// its letter. A node of drive k is (k + 1) << 32 | its id there; the root
// is 0.
class DrivesMount : public MountedTree {
 public:
  struct Drive {
    std::string letter;
    std::unique_ptr<MountedTree> tree;
  };
  DrivesMount(std::vector<Drive> drives, time_t image_time)
      : drives_(std::move(drives)), image_time_(image_time) {}

  // Splits off the letter and lets that drive resolve the rest. With drives C and D, \"/D/a\"
  // matches k = 1 and asks its tree for \"/a\"; if that is node 5 there, the result is
  // 0x200000005. A bare \"/D\" passes an empty path, which the drive's tree has to take as its
  // root. Letters must match exactly, including case.
  std::optional<uint64_t> lookup(std::string_view path) override {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return 0;
    const size_t slash = path.find('/');
    const std::string_view letter = path.substr(0, slash);
    for (size_t k = 0; k < drives_.size(); ++k) {
      if (drives_[k].letter != letter) continue;
      const auto id = drives_[k].tree->lookup(
          slash == std::string_view::npos ? "" : path.substr(slash));
      if (!id) return std::nullopt;
      return ((k + 1) << 32) | *id;
    }
    return std::nullopt;
  }
  MountedStat stat(uint64_t id) override {
    if (id == 0) {
      MountedStat s = mounted_time(image_time_, false);
      s.folder = true;
      return s;
    }
    return tree(id).stat(local(id));
  }
  std::vector<uint64_t> children(uint64_t id) override {
    std::vector<uint64_t> out;
    if (id == 0) {
      // A drive's root is its shifted number with nothing added, which relies on kRootNode being
      // 0.
      for (size_t k = 0; k < drives_.size(); ++k) out.push_back((k + 1) << 32);
      return out;
    }
    // The drive's own numbers must fit in 32 bits, or they would spill into the half that selects
    // the drive.
    for (uint64_t c : tree(id).children(local(id))) out.push_back(high(id) | c);
    return out;
  }
  const std::string& name(uint64_t id) override {
    // The result is a reference, so the empty name has to be a member rather than a temporary.
    if (id == 0) return empty_;
    // A drive's root goes by its letter here, whatever name its own tree gives it, so that it
    // agrees with lookup.
    if (local(id) == kRootNode) return drives_[(id >> 32) - 1].letter;
    return tree(id).name(local(id));
  }
  int64_t read(uint64_t id, uint64_t offset, uint32_t length,
               uint8_t* buffer) override {
    // The joint root is a folder with no drive behind it, so there is nothing to read.
    if (id == 0) return -1;
    return tree(id).read(local(id), offset, length, buffer);
  }
  bool pieces(uint64_t id, uint64_t offset, uint32_t length,
              std::vector<MountedPiece>& out) override {
    return id != 0 && tree(id).pieces(local(id), offset, length, out);
  }
  std::vector<std::string> attribute_names(uint64_t id) override {
    if (id == 0) return {};
    return tree(id).attribute_names(local(id));
  }
  std::optional<std::string> attribute(uint64_t id,
                                       std::string_view name) override {
    if (id == 0) return std::nullopt;
    return tree(id).attribute(local(id), name);
  }
  uint64_t volume_bytes() override {
    uint64_t total = 0;
    for (Drive& d : drives_) total += d.tree->volume_bytes();
    return total;
  }
  // Needs at least one drive. The first drive's block size stands for the whole mount, even if the
  // others differ.
  uint32_t block_bytes() override { return drives_.front().tree->block_bytes(); }
  uint64_t node_count() override {
    // Starts at 1 for the joint root, which is in no drive's tree: drives of 10 and 20 nodes give
    // 31.
    uint64_t total = 1;
    for (Drive& d : drives_) total += d.tree->node_count();
    return total;
  }

 private:
  static uint64_t high(uint64_t id) { return id & ~uint64_t{0xFFFFFFFF}; }
  static uint64_t local(uint64_t id) { return id & 0xFFFFFFFF; }
  // Callers must deal with id 0 first: its upper half is 0, and subtracting 1 would wrap to an
  // index far outside the vector. For 0x200000005 the index is 1 and the local number 5.
  MountedTree& tree(uint64_t id) { return *drives_[(id >> 32) - 1].tree; }

  std::vector<Drive> drives_;
  time_t image_time_;
  std::string empty_;
};

// The program's platform, but what the chaining modes say on the console
// (an LZH member whose CRC fails) goes to the standard error: a mount's
// standard output is no dialog.
class MountPlatform : public Platform {
 public:
  explicit MountPlatform(Platform& inner) : inner_(inner) {}
  void poll_breaks() override { inner_.poll_breaks(); }
  void error_message(const std::string& text) override {
    inner_.error_message(text);
  }
  bool japanese_locale() override { return inner_.japanese_locale(); }
  bool utf8_locale() override { return inner_.utf8_locale(); }
  bool colour_wanted() override { return false; }
  std::string read_line() override { return inner_.read_line(); }
  uint8_t read_key() override { return inner_.read_key(); }
  bool key_waiting() override { return inner_.key_waiting(); }
  void write_console(const char* text, size_t length) override {
    // The length is passed on because the text need not end in a zero byte.
    inner_.error_message(std::string(text, length));
  }
  void write_console_utf8(const char* text, size_t length) override {
    inner_.error_message(std::string(text, length));
  }
  void put_char_direct(uint8_t byte) override { inner_.put_char_direct(byte); }
  void put_utf8_direct(const char* text, size_t length) override {
    inner_.put_utf8_direct(text, length);
  }
  bool console_is_terminal() override { return false; }
  bool screen_is_terminal() override { return inner_.screen_is_terminal(); }
  int screen_columns() override { return inner_.screen_columns(); }
  OutputFiles& output_files() override { return inner_.output_files(); }
  void shell_escape() override { inner_.shell_escape(); }
  uintptr_t allocation_probe() override { return inner_.allocation_probe(); }
  bool refuse_allocation(size_t bytes) override {
    return inner_.refuse_allocation(bytes);
  }
  void hold_breaks() override { inner_.hold_breaks(); }
  void release_breaks() override { inner_.release_breaks(); }

 private:
  Platform& inner_;
};

// An open drive and its view: a FAT drive's tree over its context, or an
// exFAT drive's view, which opens the volume itself.
struct DriveView {
  int drive = 0;
  // Held by pointer so that its address stays the same when the views move within their vector.
  // Declared before the tree, so the tree built over it is destroyed first.
  std::unique_ptr<RecoveryContext> context;
  std::unique_ptr<DeletedTree> tree;
  std::unique_ptr<ExfatView> exfat;
};

}  // namespace

int mount_drive(DriveMap& drives, const std::string& directory,
                const std::string& image, const CodePage* short_names) {
  struct stat image_stat {};
  // If stat fails, the time falls back to 0, the Unix epoch, and the mount still goes ahead.
  const time_t image_time =
      ::stat(image.c_str(), &image_stat) == 0 ? image_stat.st_mtime : 0;
  std::vector<DriveView> views;
  std::mutex lock;
  try {
    const uint32_t mapped = drives.mapped_drives();
    for (int drive = 0; drive < 32; ++drive) {
      // Bit 0 is drive A: a mask of binary 1100 selects drives 2 and 3, which get the letters C
      // and D below.
      if ((mapped & (uint32_t{1} << drive)) == 0) continue;
      DriveView view;
      view.drive = drive;
      const DriveParameters* params = drives.parameters(drive);
      if (params != nullptr && params->exfat) {
        std::string error;
        // Receives the same lock as the FAT trees, so that reads of the shared image take turns. A
        // view that cannot be built ends the whole mount, even if other drives were fine.
        view.exfat = ExfatView::build(drives, drive, lock, image_time, error);
        if (view.exfat == nullptr) {
          write_standard_error(error + "\n");
          return 1;
        }
      } else {
        view.context = std::make_unique<RecoveryContext>();
        open_drive_with_buffers(*view.context, drives, drive);
        view.tree = DeletedTree::build(*view.context, short_names);
      }
      views.push_back(std::move(view));
    }
    // Opening the current drive is expected to throw, and the handlers below then print the
    // message or pass on the status. The return covers the case where it does not throw.
    if (views.empty()) {
      // Says why the way every other run does.
      DriveView view;
      view.context = std::make_unique<RecoveryContext>();
      open_drive_with_buffers(*view.context, drives, drives.current_drive());
      return 1;
    }
  } catch (const VolumeFailure& failure) {
    write_standard_error(volume_message(failure.volume));
    return failure.status;
  } catch (const ProgramExit& end) {
    return end.status;
  }
  // Installed only after the views are built, so messages from opening the drives still take the
  // normal way. It is declared before its scope, so the scope ends first and the platform is never
  // left pointing at a dead object.
  MountPlatform quiet(platform());
  const PlatformScope scope(quiet);
  // Each drive's tree as the FUSE glue sees it.
  std::vector<DrivesMount::Drive> each;
  for (DriveView& view : views) {
    std::unique_ptr<MountedTree> tree;
    if (view.exfat != nullptr) {
      // The exFAT view itself moves into the mount, while a FAT tree stays in views and is only
      // referred to. That vector must not change from here on.
      tree = std::move(view.exfat);
    } else {
      tree = std::make_unique<TreeMount>(*view.tree, *view.context, image_time,
                                         lock);
    }
    each.push_back({std::string(1, static_cast<char>('A' + view.drive)),
                    std::move(tree)});
  }
  std::unique_ptr<MountedTree> mounted;
  // A lone drive is served without a letter folder: its own root becomes the mount point and its
  // node numbers stay unshifted.
  if (each.size() == 1) {
    mounted = std::move(each.front().tree);
  } else {
    mounted = std::make_unique<DrivesMount>(std::move(each), image_time);
  }
  std::string error;
  // The mounted tree is the last of these objects to be declared, so it is destroyed before the
  // lock and the views it refers to.
  const int status = serve_mount(directory, "zelk:" + image, *mounted, error);
  if (status != 0) write_standard_error("zelk: " + error + "\n");
  return status;
}

}  // namespace zelk
