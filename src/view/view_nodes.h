#pragma once
// What the FAT and the exFAT mounted views do alike over their nodes,
// whatever else a node holds beside its name, kind, parent, children and
// size: names made unique in their folder, paths, the index's text, the
// reads that need no cluster, the pieces of the image a file's bytes lie
// in, and the attributes of a deleted file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "recover/copy_out.h"
#include "view/deleted_tree.h"
#include "view/view_chain.h"

namespace zelk {

inline constexpr const char* kIndexFolderName = ".zelk";
inline constexpr const char* kIndexFileName = "deleted.txt";

inline ViewKind view_kind(bool deleted, bool folder) {
  if (deleted) return folder ? ViewKind::kDeletedFolder : ViewKind::kDeletedFile;
  return folder ? ViewKind::kLiveFolder : ViewKind::kLiveFile;
}

// Adds nodes under names unique in their folder: "a.jpg", then "a (1).jpg"
// and on. The names of the last folder added to are kept, as a walk adds a
// folder's nodes one after another.
template <typename Node>
class ViewNodeAdder {
 public:
  ViewNodeAdder(std::vector<Node>& nodes, uint32_t max_nodes)
      : nodes_(nodes), max_nodes_(max_nodes) {}

  struct Index {
    NodeId folder;
    NodeId file;  // the folder's id when the tree had no room for it
  };
  // The root of an empty tree, and in it the index folder with its file.
  Index add_root_and_index() {
    nodes_.push_back({});
    nodes_[kRootNode].kind = ViewKind::kLiveFolder;
    const NodeId folder = add(kRootNode, kIndexFolderName, ViewKind::kIndexFolder);
    return {folder, add(folder, kIndexFileName, ViewKind::kIndexFile)};
  }

  // The new node's id, or the parent's when the tree is full or the folder
  // holds too many names alike.
  NodeId add(NodeId parent, const std::string& name, ViewKind kind) {
    if (nodes_.size() >= max_nodes_) return parent;
    if (!names_ready_ || names_of_ != parent) {
      names_.clear();
      for (NodeId c : nodes_[parent].children) names_.insert(nodes_[c].name);
      names_of_ = parent;
      names_ready_ = true;
    }
    Node node;
    node.kind = kind;
    node.parent = parent;
    for (unsigned n = 0; n < kMostNumberedNames; ++n) {
      std::string numbered = numbered_name(name, n);
      if (names_.insert(numbered).second) {
        node.name = std::move(numbered);
        break;
      }
    }
    if (node.name.empty()) return parent;
    const auto id = static_cast<NodeId>(nodes_.size());
    nodes_.push_back(std::move(node));
    nodes_[parent].children.push_back(id);
    return id;
  }

 private:
  // A folder with more names alike than this holds nothing a person made.
  static constexpr unsigned kMostNumberedNames = 100000;

  std::vector<Node>& nodes_;
  uint32_t max_nodes_;
  std::unordered_set<std::string> names_;
  NodeId names_of_ = 0;
  bool names_ready_ = false;
};

// "/DCIM/a.jpg"; "/" for the root.
template <typename Node>
std::string view_path(const std::vector<Node>& nodes, NodeId id) {
  std::vector<NodeId> up;
  for (NodeId n = id; n != kRootNode; n = nodes[n].parent) up.push_back(n);
  std::string path;
  for (auto it = up.rbegin(); it != up.rend(); ++it) path += "/" + nodes[*it].name;
  return path.empty() ? "/" : path;
}

// The node at a path of names below the root ("/" or "" is the root).
template <typename Node>
std::optional<NodeId> find_view_node(const std::vector<Node>& nodes,
                                     std::string_view path) {
  NodeId at = kRootNode;
  size_t from = 0;
  while (from < path.size()) {
    if (path[from] == '/') {
      ++from;
      continue;
    }
    size_t end = path.find('/', from);
    if (end == std::string_view::npos) end = path.size();
    if (!nodes[at].is_folder()) return std::nullopt;
    const std::string_view wanted = path.substr(from, end - from);
    std::optional<NodeId> next;
    for (NodeId c : nodes[at].children) {
      if (nodes[c].name == wanted) {
        next = c;
        break;
      }
    }
    if (!next) return std::nullopt;
    at = *next;
    from = end;
  }
  return at;
}

// The index file's text: a line per deleted node, what it is and its path.
template <typename Node>
std::string view_index_text(const std::vector<Node>& nodes) {
  // The index stops growing here; the tree itself is bounded by its nodes.
  constexpr size_t kMostIndexBytes = 64u << 20;
  std::string text;
  for (NodeId id = 0; id < nodes.size(); ++id) {
    const Node& node = nodes[id];
    if (node.kind != ViewKind::kDeletedFile &&
        node.kind != ViewKind::kDeletedFolder) {
      continue;
    }
    std::string line = node.kind == ViewKind::kDeletedFolder
                           ? "folder\t-\t"
                           : "file\t" + std::to_string(node.size) + "\t";
    line += view_path(nodes, id) + "\n";
    if (text.size() + line.size() > kMostIndexBytes) break;
    text += line;
  }
  return text;
}

// The reads a view answers without a cluster: the index file's text, an
// error for a folder, nothing at or past a file's end. Empty where the
// file's clusters are to be read; length is then cut at the file's end.
template <typename Node>
std::optional<int64_t> read_without_clusters(const Node& node,
                                             const std::string& index_text,
                                             uint64_t offset, uint32_t& length,
                                             uint8_t* buffer) {
  if (node.kind == ViewKind::kIndexFile) {
    if (offset >= index_text.size()) return 0;
    const size_t n = std::min<size_t>(length, index_text.size() - offset);
    std::memcpy(buffer, index_text.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  if (node.is_folder()) return -1;
  if (offset >= node.size) return 0;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, node.size - offset));
  return std::nullopt;
}

// The pieces of the image ({fd, offset, length}) that hold a file's bytes
// from offset: none at or past its end. False where only a read can give
// them: not a file, bytes past in_image (what of the file lies in the
// image), past the chain, or where locate fails. chain() gives the file's
// clusters, asked only when pieces are to be found. locate(cluster, run,
// skip, bytes, fd, at) tells where the bytes from skip into that cluster
// lie, run clusters that follow one another on the disk holding them.
template <typename Piece, typename Node, typename Chain, typename Locate>
bool view_pieces(const Node& node, uint64_t in_image, uint64_t offset,
                 uint32_t length, uint64_t cluster_bytes, const Chain& chain,
                 const Locate& locate, std::vector<Piece>& out) {
  out.clear();
  if (node.kind != ViewKind::kLiveFile && node.kind != ViewKind::kDeletedFile) {
    return false;
  }
  if (offset >= node.size) return true;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, node.size - offset));
  if (offset + length > in_image) return false;
  const std::vector<Cluster>& clusters = chain();
  const uint64_t last = (offset + length - 1) / cluster_bytes;
  if (last >= clusters.size()) return false;
  for (uint64_t k = offset / cluster_bytes; k <= last;) {
    // Clusters that follow one another on the disk make one piece.
    uint64_t run = 1;
    while (k + run <= last && clusters[k + run] == clusters[k] + run) ++run;
    const uint64_t from = std::max<uint64_t>(offset, k * cluster_bytes);
    const uint64_t to = std::min<uint64_t>(offset + length, (k + run) * cluster_bytes);
    int fd = -1;
    uint64_t at = 0;
    if (!locate(clusters[k], run, from - k * cluster_bytes, to - from, fd, at)) {
      out.clear();
      return false;
    }
    out.push_back({fd, at, static_cast<uint32_t>(to - from)});
    k += run;
  }
  return true;
}

inline std::vector<std::string> view_attribute_names(ViewKind kind) {
  if (kind != ViewKind::kDeletedFile) return {};
  return {"user.zelk.proof", "user.zelk.clusters"};
}

// A deleted file's attribute from its chain, which chain() gives; nothing
// for another node or an unknown name.
template <typename Chain>
std::optional<std::string> view_attribute(ViewKind kind, std::string_view name,
                                          const Chain& chain) {
  if (kind != ViewKind::kDeletedFile) return std::nullopt;
  if (name == "user.zelk.proof") return chain().proof;
  if (name == "user.zelk.clusters") return cluster_ranges(chain().clusters);
  return std::nullopt;
}

}  // namespace zelk
