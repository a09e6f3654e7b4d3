#include "app/mount_run.h"

#include "fuse/fuse_mount.h"
#include "os/linux/linux_platform.h"
#include "os/program_exit.h"
#include "recover/copy_out.h"
#include "view/deleted_tree.h"

namespace zelk {

namespace {

// The view as the FUSE glue asks for it.
class TreeMount : public MountedTree {
 public:
  TreeMount(DeletedTree& tree, const DriveContext& context)
      : tree_(tree), context_(context) {}

  std::optional<uint64_t> lookup(std::string_view path) override {
    return tree_.find(path);
  }
  MountedStat stat(uint64_t id) override {
    const ViewNode& node = tree_.node(static_cast<NodeId>(id));
    MountedStat s;
    s.folder = node.is_folder();
    s.size = node.size;
    LocalTime time;
    s.has_time = dos_local_time(node.date, node.time, time) != nullptr;
    s.year = time.year;
    s.month = time.month;
    s.day = time.day;
    s.hour = time.hour;
    s.minute = time.minute;
    s.second = time.second;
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
    return tree_.read(static_cast<NodeId>(id), offset, length, buffer);
  }
  std::vector<std::string> attribute_names(uint64_t id) override {
    return tree_.attribute_names(static_cast<NodeId>(id));
  }
  std::optional<std::string> attribute(uint64_t id,
                                       std::string_view name) override {
    return tree_.attribute(static_cast<NodeId>(id), name);
  }
  uint64_t volume_bytes() override {
    return uint64_t{context_.cluster_bytes} *
           (highest_cluster_number(context_) - 1);
  }
  uint32_t block_bytes() override { return context_.cluster_bytes; }
  uint64_t node_count() override { return tree_.node_count(); }

 private:
  DeletedTree& tree_;
  const DriveContext& context_;
};

}  // namespace

int mount_drive(DriveMap& drives, const std::string& directory,
                const std::string& image, const CodePage* short_names) {
  DriveContext context;
  std::unique_ptr<DeletedTree> tree;
  try {
    open_drive(context, drives, drives.current_drive());
    tree = DeletedTree::build(context, short_names);
  } catch (const ProgramExit& end) {
    return end.status;
  }
  // One volume is served; the others of a partitioned disk are named, not
  // left out without a word.
  const int shown = drives.current_drive();
  std::string others;
  for (int d = 0; d < 32; ++d) {
    if (d == shown || (drives.mapped_drives() >> d & 1U) == 0) continue;
    others += std::string(others.empty() ? "" : ", ") +
              static_cast<char>('A' + d) + ":";
  }
  if (!others.empty()) {
    write_standard_error("zelk: " + image + ": --mount shows drive " +
                         static_cast<char>('A' + shown) + ": only, not " +
                         others + "\n");
  }
  TreeMount mounted(*tree, context);
  std::string error;
  const int status = serve_mount(directory, "zelk:" + image, mounted, error);
  if (status != 0) write_standard_error("zelk: " + error + "\n");
  return status;
}

}  // namespace zelk
