#pragma once
// The mounted view of an exFAT drive: its live tree and, beside it, the
// deleted entry sets that can be recovered, under their whole names. A
// deleted file is read by its own clusters where the volume still tells
// them (NoFatChain from its first cluster and length, or a FAT chain left
// whole), each of them free in the bitmap; else by the chain the modes
// propose over the bitmap's free clusters (view/view_chain.h), found when it
// is first read, kept, and never written.

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exfat/entry_set.h"
#include "fuse/mounted_tree.h"
#include "view/deleted_tree.h"
#include "view/view_chain.h"
#include "volume/drive_map.h"

namespace zelk {

struct ExfatViewNode {
  std::string name;  // UTF-8, unique in its folder; "" for the root
  ViewKind kind = ViewKind::kLiveFile;
  NodeId parent = kRootNode;
  std::vector<NodeId> children;  // folders only, in directory order
  uint64_t size = 0;             // DataLength; 0 for folders
  uint64_t valid_size = 0;       // ValidDataLength: zeros past it
  exfat::Timestamp modified;
  uint32_t first_cluster = 0;
  bool no_fat_chain = false;
  bool unreadable = false;
  bool is_folder() const {
    return kind == ViewKind::kLiveFolder || kind == ViewKind::kDeletedFolder ||
           kind == ViewKind::kIndexFolder;
  }
};

class ExfatView : public MountedTree {
 public:
  // Opens the drive's volume and walks its tree; only reads. Null with
  // error set ("zelk: A: exFAT: ...") when the volume cannot be opened. A
  // folder that cannot be read is marked unreadable and why goes to the
  // standard error. lock is taken around whatever reads the volume after
  // the build: the drives of one image share it.
  static std::unique_ptr<ExfatView> build(DriveMap& drives, int drive,
                                          std::mutex& lock, time_t image_time,
                                          std::string& error,
                                          const ViewLimits& limits = {});
  ~ExfatView() override;

  const ExfatViewNode& node(NodeId id) const { return nodes_[id]; }
  std::optional<NodeId> find(std::string_view path) const;
  // The file's chain and proof: a live file's own clusters, a deleted
  // one's as the view reads it. Computed at the first call, then kept.
  const ChainProposal& chain(NodeId file);
  const std::string& index_text() const { return index_text_; }

  std::optional<uint64_t> lookup(std::string_view path) override;
  MountedStat stat(uint64_t id) override;
  std::vector<uint64_t> children(uint64_t id) override;
  const std::string& name(uint64_t id) override;
  int64_t read(uint64_t id, uint64_t offset, uint32_t length,
               uint8_t* buffer) override;
  bool pieces(uint64_t id, uint64_t offset, uint32_t length,
              std::vector<MountedPiece>& out) override;
  std::vector<std::string> attribute_names(uint64_t id) override;
  std::optional<std::string> attribute(uint64_t id,
                                       std::string_view name) override;
  uint64_t volume_bytes() override;
  uint32_t block_bytes() override;
  uint64_t node_count() override { return nodes_.size(); }

 private:
  struct Drive;
  ExfatView(std::mutex& lock, time_t image_time);
  friend class ExfatViewBuilder;

  const ChainProposal& chain_unlocked(NodeId file);
  ChainProposal deleted_file_chain(const ExfatViewNode& node);
  int64_t read_unlocked(NodeId file, uint64_t offset, uint32_t length,
                        uint8_t* buffer);

  std::mutex& lock_;
  time_t image_time_;
  std::unique_ptr<Drive> drive_;
  std::vector<ExfatViewNode> nodes_;
  std::vector<std::optional<ChainProposal>> chains_;
  std::string index_text_;
};

}  // namespace zelk
