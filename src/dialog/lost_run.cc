// A lost folder's files get their clusters in the FAT image in memory
// only: the folders' own clusters and every entry's first cluster are
// claimed first, so that the chaining steps over them, then the entries
// are chained from the highest first cluster down (a file cut in pieces
// went round the files already there, which begin after it), live entries
// before deleted ones.

#include "dialog/lost_run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dialog/exfat_lost_run.h"
#include "dialog/lost_carve.h"
#include "dialog/lost_output.h"
#include "dialog/lost_progress.h"
#include "dialog/chain_modes.h"
#include "recover/chain_transaction.h"
#include "chain/classify.h"
#include "console/prompts.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "volume/long_name.h"
#include "volume/written_short_name.h"
#include "lost/lost_geometry.h"
#include "lost/lost_scan.h"
#include "lost/lost_tree.h"
#include "recover/copy_out.h"
#include "dialog/folder_dialog.h"
#include "dialog/scan.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

void write_line(const ShownPath& line) {
  line.write_to_console();
  console << "\n";
}

// A folder's copies wait in a group for one flush of the lot; their lines,
// and the lines between them, wait with them to keep the order.
struct GroupedLines {
  CopyOutGroup group;
  std::vector<std::pair<ShownPath, bool>> lines;  // true: the path follows

  void add(const ShownPath& line) {
    if (group.empty()) {
      write_line(line);
    } else {
      lines.emplace_back(line, false);
    }
  }
  // copied_to is empty while the file waits in the group.
  void add_done(const ShownPath& line, const std::string& copied_to) {
    if (!copied_to.empty()) {
      add(line + ShownPath(copied_to));
      return;
    }
    lines.emplace_back(line, true);
    if (group.full()) print();
  }
  void print() {
    const std::vector<std::string> paths = group.flush();
    size_t k = 0;
    for (const auto& [line, waits] : lines) {
      write_line(waits && k < paths.size() ? line + ShownPath(paths[k++])
                                           : line);
    }
    lines.clear();
  }
};

bool is_listed(const DirectoryList& list, uint32_t i) {
  const uint8_t* slot = entry_bytes(list, i);
  if (slot[0] == '.' || is_long_name_slot(list, i)) return false;
  return (entry_attribute(list, i) & kAttributeVolume) == 0;
}

bool is_file(const DirectoryList& list, uint32_t i) {
  return (entry_attribute(list, i) & kAttributeDirectory) == 0;
}

// One file of a lost folder, to be chained and copied.
struct Candidate {
  int folder = kNoFolder;
  uint32_t slot = 0;
  Cluster first = 0;
  uint32_t size = 0;
  bool deleted = false;
  uint32_t stamp = 0;  // date and time, newer wins a shared first cluster
  const char* skipped = nullptr;
  bool chained = false;  // in one piece, claimed before the carve
};

class LostWalk {
 public:
  LostWalk(RecoveryContext& context, const LostTree& tree, const LostRun& run,
           BatchTally& tally, const std::vector<Cluster>* opening)
      : context_(context), tree_(tree), run_(run), tally_(tally),
        opening_(opening) {}

  void show(int folder, const ShownPath& path, int depth);
  // The folders' clusters, every file's first cluster and the files that
  // lie straight (straight_by_format_end) claimed in the FAT in memory.
  void claim_files();
  // The other files chained, once the carve has claimed its files too.
  void chain_rest();
  void copy(int folder, const ShownPath& path, CopyFolder& into, int depth);

 private:
  void load(DirectoryList& list, int folder) {
    const LostFolder& f = tree_.folders[folder];
    load_folder_chain(list, context_, f.first, f.clusters);
  }
  ShownPath child_name(const DirectoryList& list, int child) const {
    const LostFolder& c = tree_.folders[child];
    if (c.entry < list.entry_count) return shown_name(list, c.entry);
    return ShownPath(lost_folder_name(c.first));
  }
  std::string child_copy_name(const DirectoryList& list, int child) const;
  void gather(int folder, int depth, std::vector<Candidate>& out);
  void chain(Candidate& file, char mode);
  bool owns_its_start(size_t k) const;
  ProposedChain propose_pieces(const Candidate& file, char mode);

  RecoveryContext& context_;
  const LostTree& tree_;
  const LostRun& run_;
  BatchTally& tally_;
  // Clusters that open like a file; null when the scan did not read all.
  const std::vector<Cluster>* opening_;
  // (folder, slot) -> candidate, for the copy.
  std::unordered_map<uint64_t, Candidate> files_;
  // Every candidate's first cluster with the run its size gives: where a
  // gap of a file in pieces most likely lies.
  std::vector<ClusterRun> runs_;
  std::vector<Candidate> files_found_;
  std::vector<size_t> order_;  // the order files are chained in
  std::unordered_map<Cluster, size_t> owner_;  // first cluster -> file
  // First clusters claimed for deleted entries only: a live file written
  // after the delete may hold them, when its format proves it.
  std::unordered_set<Cluster> deleted_firsts_;
  std::unordered_set<Cluster> taken_;  // by the chains of live files
};

uint64_t key(int folder, uint32_t slot) {
  return (uint64_t(static_cast<uint32_t>(folder)) << 32) | slot;
}

void LostWalk::show(int folder, const ShownPath& path, int depth) {
  DirectoryList list;
  load(list, folder);
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (entry_bytes(list, i)[0] == 0) break;
    if (!is_listed(list, i)) continue;
    print_entry_line(context_, list, i);
    write_line(path + shown_name(list, i));
    count_match(context_);
  }
  if (!run_.recursive || depth >= 64) return;
  for (int child : tree_.folders[folder].children) {
    show(child, path + child_name(list, child) + "\\", depth + 1);
  }
}

std::string LostWalk::child_copy_name(const DirectoryList& list,
                                      int child) const {
  const LostFolder& c = tree_.folders[child];
  if (c.entry >= list.entry_count) return lost_folder_name(c.first);
  std::optional<LongName> name = live_long_name(list, c.entry);
  if (!name) name = deleted_long_name(list, c.entry);
  std::string text = name ? utf16_to_utf8(name->text) : std::string();
  if (!text.empty()) return safe_file_name(text);
  return copy_out_name({}, list, c.entry, settings_of(context_).short_names);
}

void LostWalk::gather(int folder, int depth, std::vector<Candidate>& out) {
  DirectoryList list;
  load(list, folder);
  const Cluster highest = highest_cluster_number(context_);
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    const uint8_t* slot = entry_bytes(list, i);
    if (slot[0] == 0) break;
    if (!is_listed(list, i) || !is_file(list, i)) continue;
    Candidate file;
    file.folder = folder;
    file.slot = i;
    file.first = entry_first_cluster(list, i);
    file.size = entry_size(list, i);
    file.deleted = slot[0] == kDeletedMark;
    file.stamp = (uint32_t{entry_date(list, i)} << 16) | entry_time(list, i);
    if (file.size != 0 && (file.first < 2 || file.first > highest)) {
      file.skipped = "its first cluster lies outside the volume";
    }
    out.push_back(file);
  }
  // Every folder's files, --recursive or not: what they claim is no
  // carve's.
  if (depth >= 64) return;
  for (int child : tree_.folders[folder].children) gather(child, depth + 1, out);
}

void LostWalk::chain(Candidate& file, char mode) {
  if (file.deleted && taken_.count(file.first) != 0) {
    file.skipped = "its first cluster is in use";
    return;
  }
  if (file_cluster_count(context_, file.size) <= 1) return;
  try {
    read_and_classify(context_, file.first, file.size);
  } catch (const ChainFailure& failure) {
    file.skipped = failure.reason;
    return;
  }
  // A chain that fails links nothing: the claim of the first cluster stays.
  const ProposedChain proposal = propose_pieces(file, mode);
  if (proposal.failure != nullptr) {
    file.skipped = proposal.failure;
    return;
  }
  if (mode == 'f' && !proposal.proven) {
    file.skipped = "not proven by its format";
    return;
  }
  if (!file.deleted) {
    for (Cluster c : proposal.clusters)
      if (deleted_firsts_.count(c) != 0) taken_.insert(c);
  }
  apply_chain(context_, proposal);
}

// The format proves a file in pieces best: its proof goes first, the mode
// after it. (A file that nothing shows in pieces, ending where its format
// marks an end, was taken straight before: a photo's decoding is the
// run's cost.)
ProposedChain LostWalk::propose_pieces(const Candidate& file, char mode) {
  const std::vector<Cluster> none;
  ProposedChain by_format = propose_by_format(
      context_, file.first, file.size, runs_, opening_ ? *opening_ : none,
      file.deleted ? std::unordered_set<Cluster>{} : deleted_firsts_);
  if (by_format.proposed()) return by_format;
  return find_chain_mode(mode)->propose(context_, file.size, file.first);
}

void LostWalk::claim_files() {
  std::vector<Candidate>& files = files_found_;
  for (int top : tree_.top) gather(top, 0, files);
  for (const Candidate& file : files) {
    if (file.skipped == nullptr && file.size != 0)
      runs_.push_back({file.first, file_cluster_count(context_, file.size), file.size});
  }
  // The folders' own clusters stay out of every file.
  for (const LostFolder& folder : tree_.folders) {
    if (folder.in_use) continue;
    for (Cluster c : folder.clusters) set_fat_entry(context_, c, kEndOfChain);
  }
  std::vector<size_t>& order = order_;
  order.resize(files.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Candidate& x = files[a];
    const Candidate& y = files[b];
    if (x.deleted != y.deleted) return !x.deleted;
    if (x.first != y.first) return x.first > y.first;
    return x.stamp > y.stamp;
  });
  // The first clusters, each to the first entry in that order that names
  // it; a folder whose clusters are in use keeps its files' FAT chains.
  std::unordered_map<Cluster, size_t>& owner = owner_;
  for (size_t k : order) {
    Candidate& file = files[k];
    if (file.skipped != nullptr || file.size == 0) continue;
    const bool by_fat = tree_.folders[file.folder].in_use &&
                        get_fat_entry(context_, file.first) != kFreeCluster;
    if (by_fat) continue;
    if (!owner.emplace(file.first, k).second) {
      file.skipped = "another entry of the lost folders begins there";
    } else if (!cluster_is_free(context_, file.first)) {
      file.skipped = "its first cluster is in use";
    }
  }
  for (const auto& [first, k] : owner) {
    if (files[k].skipped != nullptr) continue;
    set_fat_entry(context_, first, kEndOfChain);
    if (files[k].deleted) deleted_firsts_.insert(first);
  }
  // The files in one piece first: what they hold is out of every other
  // file's and the carve's way.
  if (opening_ == nullptr) return;
  for (size_t k : order) {
    Candidate& file = files[k];
    if (!owns_its_start(k)) continue;
    const ProposedChain straight =
        straight_by_format_end(context_, file.first, file.size, *opening_);
    if (!straight.proposed()) continue;
    apply_chain(context_, straight);
    file.chained = true;
  }
}

bool LostWalk::owns_its_start(size_t k) const {
  const Candidate& file = files_found_[k];
  const auto found = owner_.find(file.first);
  return file.skipped == nullptr && file.size != 0 && found != owner_.end() &&
         found->second == k;
}

// Under mode f the lowest first cluster first (live files before deleted
// ones): files written at the same time interleave, and the earlier one's
// later pieces lie after the later one's start. Proven first, they are out
// of the later file's way, which then gets the rest. (The other modes take
// the next free clusters and keep the order the stamps give.)
void LostWalk::chain_rest() {
  std::vector<size_t> pieces;
  for (size_t k : order_)
    if (owns_its_start(k) && !files_found_[k].chained) pieces.push_back(k);
  if (run_.mode == 'f') {
    std::stable_sort(pieces.begin(), pieces.end(), [&](size_t a, size_t b) {
      const Candidate& x = files_found_[a];
      const Candidate& y = files_found_[b];
      if (x.deleted != y.deleted) return !x.deleted;
      return x.first < y.first;
    });
  }
  for (size_t k : pieces) chain(files_found_[k], run_.mode);
  for (size_t k : order_) {
    const Candidate& file = files_found_[k];
    files_.emplace(key(file.folder, file.slot), file);
  }
}

void LostWalk::copy(int folder, const ShownPath& path, CopyFolder& into,
                    int depth) {
  DirectoryList list;
  load(list, folder);
  GroupedLines lines;
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (entry_bytes(list, i)[0] == 0) break;
    if (!is_listed(list, i) || !is_file(list, i)) continue;
    auto found = files_.find(key(folder, i));
    if (found == files_.end()) continue;
    const Candidate& file = found->second;
    count_match(context_);
    ++tally_.found;
    const ShownPath shown = path + shown_name(list, i);
    if (file.skipped != nullptr) {
      ++tally_.skipped;
      lines.add(shown + (std::string(": skipped, ") + file.skipped));
      continue;
    }
    std::optional<LongName> long_name = live_long_name(list, i);
    uint8_t* slot = entry_bytes(list, i);
    if (slot[0] == kDeletedMark) {
      const std::optional<DeletedLongName> name = deleted_long_name(list, i);
      if (name) long_name = *name;
      slot[0] = name && name->first_byte != kDeletedMark ? name->first_byte
                                                         : uint8_t{'_'};
    }
    if (file.size == 0) set_entry_first_cluster(list, i, 0);
    const std::string copied_to = copy_out_entry(
        *run_.copy_out, context_, list, i,
        long_name ? utf16_to_utf8(long_name->text) : std::string(),
        &into, &lines.group);
    ++tally_.recovered;
    lines.add_done(shown + ": done. copied to ", copied_to);
  }
  lines.print();
  if (!run_.recursive || depth >= 64) return;
  for (int child : tree_.folders[folder].children) {
    CopyFolder below(&into, child_copy_name(list, child));
    copy(child, path + child_name(list, child) + "\\", below, depth + 1);
    const uint32_t slot = tree_.folders[child].entry;
    if (slot < list.entry_count) set_copied_folder_time(below, list, slot);
  }
}

int drive_of(const DriveMap& drives, const char* argument) {
  if (argument != nullptr && argument[0] != '\0' && argument[1] == ':') {
    return (argument[0] & ~0x20) - 'A';
  }
  return drives.current_drive();
}

}  // namespace

void run_lost(DriveMap& drives, Settings& settings, const char* argument,
              const LostRun& run, BatchTally& tally) {
  const int drive = drive_of(drives, argument);
  if (const DriveParameters* p = drives.parameters(drive); p != nullptr && p->exfat) {
    run_exfat_lost(drives, settings, drive, run, tally);
    return;
  }
  RecoveryContext context;
  open_drive_with_buffers(context, drives, drive);
  context.settings = &settings;
  ScanProgress progress(platform().screen_is_terminal());
  const LostProgress told = [&](Cluster done, Cluster total, size_t found) {
    progress(done, total, found);
  };
  LostScan scan = scan_for_folders(context, {}, told);
  progress.clear();
  LostTree tree = build_lost_tree(context, scan);
  // Nothing on this format's clusters, but folders off them: the format
  // before had another cluster size or data area.
  std::optional<OldVolumeView> old_view;
  if (tree.folders.size() == tree.reachable && scan.break_status == 0) {
    if (const std::optional<OldGeometry> old =
            guess_old_geometry(context, scan.off_grid)) {
      old_view.emplace(context, *old);
      context.current_buffer = far_alloc_or_exit(context.cluster_bytes);
      context.previous_buffer = far_alloc_or_exit(context.cluster_bytes);
      say_old_geometry(*old, context.params->bytes_per_sector);
      scan = scan_for_folders(context, {}, told);
      progress.clear();
      LostTreeLimits limits;
      limits.live_tree = false;
      tree = build_lost_tree(context, scan, limits);
    }
  }
  const std::vector<Cluster>* opening = lost_openings(context, scan);
  LostWalk walk(context, tree, run, tally, opening);
  // The found files claim their clusters first (those in one piece whole),
  // the carve gets the rest, then the found files in pieces are chained
  // through what is left.
  walk.claim_files();
  CarvedFolder carved = carve_lost(context, scan, opening);
  walk.chain_rest();
  show_or_copy_lost(
      drive, run, tree, walk,
      [&](const ShownPath& prefix) {
        for (uint32_t i = 0; i < carved.list.entry_count; ++i) {
          print_entry_line(context, carved.list, i);
          write_line(prefix + ShownPath(carved.names[i]));
          count_match(context);
        }
      },
      [&](const ShownPath& prefix, CopyFolder& into) {
        GroupedLines lines;
        for (uint32_t i = 0; i < carved.list.entry_count; ++i) {
          count_match(context);
          const std::string copied_to =
              copy_out_entry(*run.copy_out, context, carved.list, i,
                             carved.names[i], &into, &lines.group);
          lines.add_done(prefix + ShownPath(carved.names[i]) + ": done. copied to ",
                         copied_to);
        }
        lines.print();
      });
  say_lost_summary(scan, tree.folders.size() - tree.reachable,
                   scan.folders.size(), carved.result);
  discard_fat_changes(context);
  old_view.reset();
  close_drive(context);
  end_at_break(scan, carved.result);
}

}  // namespace zelk
