/*
 * Walks a FAT volume once to build a tree of its live and deleted files and folders, then serves
 * names, attributes and file contents from that tree. ViewBuilder fills the nodes and, while it
 * descends, rewrites the context's in-use cluster sets for each directory. When the walk ends it
 * replaces them with one set for the whole mount, so chains must not be proposed before then. A
 * file's cluster chain is worked out on first demand by chain(), kept by node id, and shared by
 * read, pieces and attribute.
 */
#include "view/deleted_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "chain/chain_directory.h"
#include "console/utf16_text.h"
#include "volume/directory.h"
#include "volume/long_name.h"
#include "volume/written_short_name.h"
#include "recover/copy_out.h"
#include "dialog/folder_dialog.h"
#include "dialog/scan.h"
#include "dialog/volume_messages.h"
#include "os/cp932.h"
#include "os/platform.h"
#include "os/number_ranges.h"
#include "os/program_exit.h"
#include "os/shift_jis.h"
#include "os/utf8.h"
#include "view/view_nodes.h"

namespace zelk {

namespace {

// Data clusters are numbered from 2, so n must be at least 2. With 8 sectors per cluster, cluster
// 5 starts 24 sectors after the first data sector.
Sector first_sector_of(const DriveContext& context, Cluster n) {
  return Sector{context.params->first_data_sector} +
         Sector{n - 2} * sectors_per_cluster(context);
}

}  // namespace

std::string cluster_ranges(const std::vector<Cluster>& clusters) {
  return number_ranges(clusters);
}

// The walk that fills a tree: one directory in memory at a time, as the
// listing walks, with the clusters of every directory above the one being
// read counted in use (a deleted folder's are free in the FAT).
class ViewBuilder {
 public:
  ViewBuilder(DeletedTree& tree, const CodePage* short_names,
              const ViewLimits& limits)
      : tree_(tree), context_(tree.context_), short_names_(short_names),
        limits_(limits), nodes_(tree.nodes_, limits.max_nodes) {}

  void build() {
    const auto [index, file] = nodes_.add_root_and_index();
    DirectoryList list;
    // A root that cannot be loaded does not stop the build: the root is marked unreadable and the
    // steps below still run on the nodes there are.
    if (load(kRootNode, [&] { load_directory(list, context_, "\\"); })) {
      // The root counts as visited from the start, so a folder entry that points back at its first
      // cluster is not walked again.
      visited_.insert(list.first_cluster);
      walk(kRootNode, list, 0);
    }
    // The root takes its date from the volume label, which the walk finds, so the copy has to come
    // after the walk.
    for (NodeId n : {index, file}) {
      tree_.nodes_[n].date = tree_.nodes_[kRootNode].date;
      tree_.nodes_[n].time = tree_.nodes_[kRootNode].time;
    }
    // unique removes only equal neighbours, so the list is sorted first.
    std::sort(reserved_.begin(), reserved_.end());
    reserved_.erase(std::unique(reserved_.begin(), reserved_.end()),
                    reserved_.end());
    // What no proposal may take, for the whole mount: every directory of
    // the view and every live file's first cluster.
    context_.directory_cluster.clear();
    // Both sets still hold the marks of the last directory walked. live_cluster is left empty: the
    // first clusters of live files go into directory_cluster together with the directories.
    context_.live_cluster.clear();
    for (Cluster c : reserved_) context_.directory_cluster.insert(c);
    // The index's text last, so that it lists every deleted node.
    if (file != index) {
      tree_.index_text_ = view_index_text(tree_.nodes_);
      tree_.nodes_[file].size = static_cast<uint32_t>(tree_.index_text_.size());
    }
    // chain() indexes this by node id without a check, so it gets its size only once the last node
    // has been added.
    tree_.chains_.resize(tree_.nodes_.size());
  }

 private:
  // A subfolder noted during the scan of its parent and walked afterwards. It holds its own copies
  // because the parent's list is overwritten by the first subfolder loaded. deleted_chain is empty
  // for a live folder.
  struct Below {
    NodeId node;
    Cluster first;
    std::vector<Cluster> deleted_chain;
  };

  // Runs a directory's load; false, with the folder marked and the reason
  // on the standard error, when it fails.
  template <typename Load>
  bool load(NodeId folder, const Load& run) {
    try {
      run();
      return true;
    } catch (const VolumeFailure& failure) {
      say_unreadable(folder, volume_message(failure.volume));
    } catch (const ProgramExit&) {
      say_unreadable(folder, "the directory cannot be read\n");
    }
    tree_.nodes_[folder].unreadable = true;
    return false;
  }

  void say_unreadable(NodeId folder, const std::string& why) {
    std::string line = "zelk: " + view_path(tree_.nodes_, folder) + ": " + why;
    // The messages may or may not end their line. The text is never empty here, as it starts with
    // the prefix, so back() is valid.
    if (line.back() != '\n') line += '\n';
    platform().error_message(line);
  }

  // Decodes through the given code page only when that is single-byte. With no page, or a
  // double-byte one, the bytes are read as cp932. An entry with no name bytes becomes "_".
  std::string short_name(const DirectoryList& list, uint32_t i) const {
    std::string bytes = short_name_as_written(
        list, i, short_names_ != nullptr ? *short_names_ : CodePage{});
    if (bytes.empty()) return "_";
    if (short_names_ != nullptr && short_names_->single_byte()) {
      return safe_file_name(
          utf16_to_utf8(code_page_to_utf16(*short_names_, bytes)));
    }
    return safe_file_name(cp932_to_utf8(bytes));
  }

  // Prefers the long name and falls back to the short one when there is none, when trimming leaves
  // nothing, or when its UTF-8 does not convert back to UTF-16. Only the success of that
  // conversion counts; its text is dropped.
  std::string entry_name(const DirectoryList& list, uint32_t i,
                         bool deleted) const {
    std::optional<LongName> name;
    if (deleted) {
      if (auto found = deleted_long_name(list, i)) name = std::move(*found);
    } else {
      name = live_long_name(list, i);
    }
    if (name) {
      std::u16string text = name->text;
      // A slot run may end with the padding of a name that filled it.
      while (!text.empty() && (text.back() == 0 || text.back() == 0xFFFF)) {
        // Only the end is trimmed: a, b, 0, 0xFFFF becomes a, b, while a zero between other
        // characters stays.
        text.pop_back();
      }
      std::string utf8 = utf16_to_utf8(text);
      std::u16string back;
      if (!utf8.empty() && utf8_to_utf16(utf8, back)) {
        return safe_file_name(utf8);
      }
    }
    return short_name(list, i);
  }

  // Short-name bytes in the program's own encoding; a byte that is no
  // character becomes "_".
  std::string cp932_to_utf8(const std::string& bytes) const {
    std::string out;
    for (size_t k = 0; k < bytes.size(); ++k) {
      const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + k;
      if (*b < 0x80) {
        out.push_back(static_cast<char>(*b));
        continue;
      }
      // The length is tested before b[1] is looked at, so a lead byte at the very end is tried as
      // a single byte.
      const size_t length =
          k + 1 < bytes.size() && is_sjis_pair(b[0], b[1]) ? 2 : 1;
      char32_t code_point = 0;
      if (codec_.to_unicode(b, length, code_point)) {
        append_utf8(code_point, out);
        // The loop's own step passes one byte, so a pair adds one more. After a failure nothing is
        // added, and the second byte of a failed pair is then tried by itself.
        k += length - 1;
      } else {
        out.push_back('_');
      }
    }
    return out;
  }

  // The context's sets are rebuilt for each directory from the folders above it and its own list,
  // so marks from a sibling branch do not linger. reserved_ instead keeps growing over the whole
  // walk.
  void mark_in_use(const DirectoryList& list) {
    context_.directory_cluster.clear();
    context_.live_cluster.clear();
    for (Cluster c : above_) context_.directory_cluster.insert(c);
    mark_directory_in_use(list, context_);
    reserved_.insert(reserved_.end(), list.clusters.begin(), list.clusters.end());
  }

  // Adds the entries of the loaded directory as nodes, then loads and walks its subfolders into
  // the same list. After the first of them is loaded, list no longer describes this folder.
  void walk(NodeId folder, DirectoryList& list, int depth) {
    if (!load(folder, [&] { mark_in_use(list); })) return;
    std::vector<Below> below;
    // Live names first, so that a deleted file never takes a live one's.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < list.entry_count; ++i) {
        const uint8_t* e = entry_bytes(list, i);
        // A zero first byte marks the end of a FAT directory; what lies after it is not entries.
        if (e[kEntryName] == 0) break;
        // Slots are skipped before the volume test because they carry the volume attribute bit
        // too. The dot entries lead back to the folder itself and its parent.
        if (is_long_name_slot(list, i) || e[kEntryName] == '.') continue;
        const uint8_t attribute = entry_attribute(list, i);
        if ((attribute & kAttributeVolume) != 0) {
          if (folder == kRootNode && pass == 0 && e[kEntryName] != kDeletedMark) {
            tree_.nodes_[kRootNode].date = entry_date(list, i);
            tree_.nodes_[kRootNode].time = entry_time(list, i);
          }
          continue;
        }
        const bool deleted = e[kEntryName] == kDeletedMark;
        if (deleted != (pass == 1)) continue;
        const bool is_folder = (attribute & kAttributeDirectory) != 0;
        Cluster first = entry_first_cluster(list, i);
        std::vector<Cluster> chain;
        // A sector of the FAT or of a folder's candidate clusters that
        // cannot be read leaves out this entry only.
        try {
          if (deleted) {
            if (!entry_is_recoverable(context_, list, i)) continue;
            if (is_folder) {
              FolderChain found = folder_chain_of(context_, list, i);
              if (found.clusters.empty()) continue;
              chain = std::move(found.clusters);
              // The chain found may start elsewhere than the entry says, and the later loading and
              // visited check must use the same cluster.
              first = chain.front();
            } else if (first_cluster_uncertain(context_, list, i)) {
              // The first free candidate wins. If none is free, the number read from the entry
              // stays.
              for (Cluster c : first_cluster_candidates(context_, list, i)) {
                if (cluster_is_free(context_, c)) {
                  first = c;
                  break;
                }
              }
            }
          } else if (!is_folder && first >= 2) {
            reserved_.push_back(first);
          }
        } catch (const ProgramExit&) {
          continue;
        }
        const NodeId id = nodes_.add(folder, entry_name(list, i, deleted),
                                     view_kind(deleted, is_folder));
        // Subfolders gathered so far are then not walked. above_ has not been extended yet, so
        // there is nothing to undo.
        if (id == folder) return;  // the tree is full
        ViewNode& node = tree_.nodes_[id];
        node.size = is_folder ? 0 : entry_size(list, i);
        node.date = entry_date(list, i);
        node.time = entry_time(list, i);
        node.first_cluster = first;
        // A folder whose first cluster lies outside 2 to the highest number keeps its node but is
        // not read.
        if (is_folder && first >= 2 && first <= highest_cluster_number(context_)) {
          below.push_back({id, first, std::move(chain)});
        }
      }
    }
    // The root is depth 0. With max_depth 1, the root's subfolders are listed, but the folders
    // inside them are not read.
    if (depth >= limits_.max_depth) return;
    const size_t mark = above_.size();
    // This must precede the loop, since loading a subfolder replaces list.clusters.
    above_.insert(above_.end(), list.clusters.begin(), list.clusters.end());
    for (const Below& sub : below) {
      // Each first cluster is walked at most once, which ends loops and crossed folders; a later
      // folder with the same cluster stays without children. Live folders come before deleted ones
      // in below, so they have the first claim.
      if (!visited_.insert(sub.first).second) continue;
      const bool loaded = load(sub.node, [&] {
        if (sub.deleted_chain.empty()) {
          load_subdirectory(list, context_, sub.first);
        } else {
          load_folder_chain(list, context_, sub.first, sub.deleted_chain);
        }
      });
      if (loaded) walk(sub.node, list, depth + 1);
    }
    // Drops this folder's clusters again, so that above_ holds just the path to the caller's
    // folder.
    above_.resize(mark);
  }

  DeletedTree& tree_;
  DriveContext& context_;
  const CodePage* short_names_;
  mutable Cp932Codec codec_;
  ViewLimits limits_;
  ViewNodeAdder<ViewNode> nodes_;
  std::unordered_set<Cluster> visited_;
  std::vector<Cluster> above_;
  // May hold duplicates until build() sorts it.
  std::vector<Cluster> reserved_;
};

std::unique_ptr<DeletedTree> DeletedTree::build(RecoveryContext& context,
                                                const CodePage* short_names,
                                                const ViewLimits& limits) {
  std::unique_ptr<DeletedTree> tree(new DeletedTree(context));
  ViewBuilder(*tree, short_names, limits).build();
  tree->cluster_buffer_.resize(context.cluster_bytes);
  return tree;
}

std::optional<NodeId> DeletedTree::child(NodeId folder,
                                         std::string_view name) const {
  for (NodeId c : nodes_[folder].children) {
    if (nodes_[c].name == name) return c;
  }
  return std::nullopt;
}

std::optional<NodeId> DeletedTree::find(std::string_view path) const {
  return find_view_node(nodes_, path);
}

// The result is kept even when the FAT could not be read, so a failure is not retried. Other kinds
// than live and deleted files get an empty proposal.
const ChainProposal& DeletedTree::chain(NodeId file) {
  std::optional<ChainProposal>& kept = chains_[file];
  if (kept) return *kept;
  const ViewNode& node = nodes_[file];
  ChainProposal proposal;
  try {
    if (node.kind == ViewKind::kDeletedFile) {
      proposal = propose_deleted_chain(context_, node.first_cluster, node.size);
    } else if (node.kind == ViewKind::kLiveFile) {
      const Cluster highest = highest_cluster_number(context_);
      // A chain longer than the volume has clusters is a loop.
      const uint32_t needed =
          std::min(file_cluster_count(context_, node.size), highest - 1);
      // An empty file starts at 0 and so skips the loop. Otherwise the walk ends at a number
      // outside the data clusters, such as the end mark, or once the size is covered.
      for (Cluster c = node.size == 0 ? 0 : node.first_cluster;
           c >= 2 && c <= highest && proposal.clusters.size() < needed;) {
        proposal.clusters.push_back(c);
        c = get_fat_entry(context_, c);
      }
    }
  } catch (const ProgramExit&) {
    proposal.proof = "not proven: the FAT cannot be read";
  }
  kept = std::move(proposal);
  return *kept;
}

// Returns the bytes read, or -1 when a transfer fails or the chain ends too early; the buffer may
// then be partly filled.
int64_t DeletedTree::read(NodeId file, uint64_t offset, uint32_t length,
                          uint8_t* buffer) {
  if (const std::optional<int64_t> answer = read_without_clusters(
          nodes_[file], index_text_, offset, length, buffer)) {
    return *answer;
  }
  const std::vector<Cluster>& clusters = chain(file).clusters;
  const uint32_t cluster_bytes = context_.cluster_bytes;
  const uint32_t sectors = sectors_per_cluster(context_);
  uint32_t done = 0;
  while (done < length) {
    // With 4096-byte clusters, offset 5000 and length 10000, the first round copies 3192 bytes
    // from byte 904 of cluster index 1. The next reads index 2 whole, and the last copies 2712
    // bytes from index 3.
    const uint64_t at = offset + done;
    const uint64_t k = at / cluster_bytes;
    const auto within = static_cast<uint32_t>(at % cluster_bytes);
    if (k >= clusters.size()) return -1;
    if (within == 0 && length - done >= cluster_bytes) {
      // Whole clusters that follow one another on the disk go in one
      // transfer, straight into the caller's buffer.
      uint64_t run = 1;
      // The test is on run + 1 because the body is about to add that cluster. Clusters 10, 11, 12,
      // 20 give a run of 3 if the length left covers it.
      while (k + run < clusters.size() &&
             clusters[k + run] == clusters[k] + run &&
             (run + 1) * cluster_bytes <= length - done && run < 256) {
        ++run;
      }
      const int result = context_.drives->read(
          context_.drive, buffer + done,
          static_cast<uint32_t>(first_sector_of(context_, clusters[k])),
          static_cast<uint32_t>(run * sectors));
      if (result != kTransferOk) return -1;
      done += static_cast<uint32_t>(run * cluster_bytes);
      continue;
    }
    if (buffered_ != clusters[k]) {
      // Cleared before the read, since a failed transfer may leave the buffer half overwritten; 0
      // is no data cluster's number.
      buffered_ = 0;
      const int result = context_.drives->read(
          context_.drive, cluster_buffer_.data(),
          static_cast<uint32_t>(first_sector_of(context_, clusters[k])),
          sectors);
      if (result != kTransferOk) return -1;
      buffered_ = clusters[k];
    }
    const uint32_t part = std::min(cluster_bytes - within, length - done);
    std::memcpy(buffer + done, cluster_buffer_.data() + within, part);
    done += part;
  }
  return done;
}

// Gives places in the underlying image instead of bytes. The chain is passed as a callback, so it
// is worked out only if view_pieces asks for it.
bool DeletedTree::pieces(NodeId file, uint64_t offset, uint32_t length,
                         std::vector<ImagePiece>& out) {
  const ViewNode& node = nodes_[file];
  return view_pieces(
      node, node.size, offset, length, context_.cluster_bytes,
      [&]() -> const std::vector<Cluster>& { return chain(file).clusters; },
      [&](Cluster first, uint64_t run, uint64_t skip, uint64_t, int& fd,
          uint64_t& at) {
        if (!context_.drives->locate_read(
                context_.drive,
                first_sector_of(context_, first),
                static_cast<uint32_t>(run * sectors_per_cluster(context_)), fd,
                at)) {
          return false;
        }
        // locate_read answers for the start of the run, so the part of it before the wanted offset
        // is added here.
        at += skip;
        return true;
      },
      out);
}

std::vector<std::string> DeletedTree::attribute_names(NodeId id) const {
  return view_attribute_names(nodes_[id].kind);
}

// The proposal is likewise made on demand, so the first request that needs it may read the disk.
std::optional<std::string> DeletedTree::attribute(NodeId id,
                                                  std::string_view name) {
  return view_attribute(nodes_[id].kind, name,
                        [&]() -> const ChainProposal& { return chain(id); });
}

}  // namespace zelk
