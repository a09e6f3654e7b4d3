#pragma once
// The mounted view of a volume, without the file system that serves it: a
// tree of the live files and folders and, beside them, the recoverable
// deleted ones, each under a name unique in its folder. A deleted file's
// chain is proposed when it is first read (never at build time), kept, and
// never written to the FAT: propose_deleted_chain (view/view_chain.h) is the
// one place that decides it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/view_chain.h"
#include "volume/drive_context.h"
#include "os/code_page.h"

namespace zelk {

enum class ViewKind {
  kLiveFile,
  kLiveFolder,
  kDeletedFile,
  kDeletedFolder,
  kIndexFolder,  // ".zelk" in the root
  kIndexFile,    // ".zelk/deleted.txt"
};

using NodeId = uint32_t;
inline constexpr NodeId kRootNode = 0;

struct ViewNode {
  std::string name;  // UTF-8, unique in its folder; "" for the root
  ViewKind kind = ViewKind::kLiveFile;
  NodeId parent = kRootNode;
  std::vector<NodeId> children;  // folders only, in disk order
  uint32_t size = 0;             // the entry's size; 0 for folders
  uint16_t date = 0;             // the entry's FAT date and time
  uint16_t time = 0;
  Cluster first_cluster = 0;
  // A folder whose directory could not be read: shown, but not listed.
  bool unreadable = false;
  bool is_folder() const {
    return kind == ViewKind::kLiveFolder || kind == ViewKind::kDeletedFolder ||
           kind == ViewKind::kIndexFolder;
  }
  bool is_deleted() const {
    return kind == ViewKind::kDeletedFile || kind == ViewKind::kDeletedFolder;
  }
};

// Bytes of a file where they lie in the image: at an offset of a
// descriptor.
struct ImagePiece {
  int fd = -1;
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct ViewLimits {
  int max_depth = 64;            // folders deeper than this are left empty
  uint32_t max_nodes = 1000000;  // the whole tree, the index included
};

class DeletedTree {
 public:
  // Walks the whole directory tree of the context's volume (the context
  // open, nothing else loaded); only reads. A directory that cannot be
  // read is marked unreadable, and why goes to the standard error. The
  // root and the index take the time of the volume's label entry. short_names: the code page of short names
  // (bytes of 80h and up become "_" without one).
  static std::unique_ptr<DeletedTree> build(RecoveryContext& context,
                                            const CodePage* short_names = nullptr,
                                            const ViewLimits& limits = {});

  size_t node_count() const { return nodes_.size(); }
  const ViewNode& node(NodeId id) const { return nodes_[id]; }
  // The node at a path of names below the root ("/" or "" is the root;
  // "/DCIM/a.jpg").
  std::optional<NodeId> find(std::string_view path) const;
  std::optional<NodeId> child(NodeId folder, std::string_view name) const;

  // The file's chain and proof: proposed at the first call for a deleted
  // file, the FAT chain for a live one; kept after that.
  const ChainProposal& chain(NodeId file);
  // Up to length bytes of the file from offset into buffer; the number of
  // bytes (0 at or past the end), or -1 when a cluster of that part cannot
  // be read or lies past the chain.
  int64_t read(NodeId file, uint64_t offset, uint32_t length, uint8_t* buffer);
  // The same bytes as read gives, as pieces of the image (none at or past
  // the end), so that they reach the reader without passing through this
  // process. False where only read can give them: the index file, an image
  // without a read descriptor, a part past the chain.
  bool pieces(NodeId file, uint64_t offset, uint32_t length,
              std::vector<ImagePiece>& out);

  // Extended attribute names of the node ("user.zelk.proof" and
  // "user.zelk.clusters" for a deleted file) and their values; nothing for
  // an unknown name. Asking for one computes the chain.
  std::vector<std::string> attribute_names(NodeId id) const;
  std::optional<std::string> attribute(NodeId id, std::string_view name);

  // The index file's text: a line per deleted entry, its path and what it
  // is.
  const std::string& index_text() const { return index_text_; }

 private:
  explicit DeletedTree(RecoveryContext& context) : context_(context) {}
  friend class ViewBuilder;

  RecoveryContext& context_;
  std::vector<ViewNode> nodes_;
  std::vector<std::optional<ChainProposal>> chains_;  // per node, lazily
  std::string index_text_;
  // The last cluster read, for reads that go through a cluster in pieces.
  std::vector<uint8_t> cluster_buffer_;
  Cluster buffered_ = 0;
};

// "1, 2, 5-9": a chain for the clusters attribute.
std::string cluster_ranges(const std::vector<Cluster>& clusters);

}  // namespace zelk
