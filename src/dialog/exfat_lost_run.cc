// The files of the lost folders claim their clusters in a bitmap in memory
// first (the folders' own clusters, every file's first cluster, then the
// contiguous files whole), the carve takes what is left, and the files in
// pieces are chained last through what the carve left too: live entries
// before deleted ones, higher first clusters first, as on FAT.

#include "dialog/exfat_lost_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/classify.h"
#include "console/prompts.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "dialog/chain_modes.h"
#include "dialog/exfat_drive.h"
#include "dialog/folder_dialog.h"
#include "dialog/lost_carve.h"
#include "dialog/lost_output.h"
#include "dialog/lost_progress.h"
#include "dialog/tree_walk.h"
#include "exfat/cluster_chain.h"
#include "lost/exfat_geometry.h"
#include "lost/exfat_lost.h"
#include "lost/lost_tree.h"
#include "os/platform.h"
#include "os/program_exit.h"
#include "recover/copy_out.h"

namespace zelk {

namespace {

constexpr int kMaxDepth = 64;

// The new volume's bitmap with what this run gave out: the free clusters
// every mode, the format search and the carve see.
class ClaimedBitmap : public FreeClusters {
 public:
  explicit ClaimedBitmap(const exfat::Volume& volume)
      : bitmap_(volume.bitmap), claimed_(size_t{volume.boot.cluster_count} + 2) {}
  bool free(Cluster n) const override {
    return n < claimed_.size() && !claimed_[n] && !bitmap_.allocated(n);
  }
  void claim(Cluster n) {
    if (n < claimed_.size()) claimed_[n] = true;
  }

 private:
  const exfat::AllocationBitmap& bitmap_;
  std::vector<bool> claimed_;
};

struct Candidate {
  int folder = kNoExfatFolder;
  int set = -1;
  const exfat::EntrySet* entry = nullptr;
  uint64_t stamp = 0;  // newer wins a shared first cluster
  std::vector<uint32_t> clusters;
  bool pieces = false;  // to be chained after the carve
  const char* skipped = nullptr;
};

uint64_t key(int folder, int set) {
  return (uint64_t{static_cast<uint32_t>(folder)} << 32) | static_cast<uint32_t>(set);
}

void write_line(const ShownPath& line) {
  line.write_to_console();
  console << "\n";
}

class ExfatLostWalk {
 public:
  ExfatLostWalk(ExfatDrive& d, RecoveryContext& context, ClaimedBitmap& claimed,
                const ExfatLostTree& tree, const LostRun& run, BatchTally& tally,
                const std::vector<Cluster>* opening, bool own_fat)
      : d_(d), context_(context), claimed_(claimed), tree_(tree), run_(run),
        tally_(tally), opening_(opening), own_fat_(own_fat) {}

  void claim_files();
  void chain_rest();
  void show(int folder, const ShownPath& path, int depth);
  void copy(int folder, const ShownPath& path, CopyFolder& into, int depth);

  ShownPath child_name(int child) const {
    const ExfatLostFolder& c = tree_.folders[child];
    if (c.parent == kNoExfatFolder || c.naming < 0) {
      return ShownPath(lost_folder_name(c.first));
    }
    return ShownPath().append_long_name(tree_.folders[c.parent].sets[c.naming].name);
  }

 private:
  void gather(int folder, int depth);
  void chain(Candidate& file);
  bool all_free(uint32_t first, uint64_t count, uint32_t own) const {
    for (uint64_t k = 0; k < count; ++k) {
      const uint32_t c = first + static_cast<uint32_t>(k);
      if (c != own && !claimed_.free(c)) return false;
    }
    return true;
  }

  ExfatDrive& d_;
  RecoveryContext& context_;
  ClaimedBitmap& claimed_;
  const ExfatLostTree& tree_;
  const LostRun& run_;
  BatchTally& tally_;
  const std::vector<Cluster>* opening_;  // null when the scan missed some
  // False through an old geometry: the FAT on the drive is the new one's.
  bool own_fat_;
  std::vector<Candidate> files_;
  std::vector<size_t> order_;
  std::unordered_map<uint64_t, size_t> by_key_;
  std::vector<ClusterRun> runs_;
};

void ExfatLostWalk::gather(int folder, int depth) {
  const ExfatLostFolder& f = tree_.folders[folder];
  for (int s = 0; s < static_cast<int>(f.sets.size()); ++s) {
    const exfat::EntrySet& set = f.sets[s];
    if (set.is_directory()) continue;
    Candidate file;
    file.folder = folder;
    file.set = s;
    file.entry = &set;
    file.stamp = (uint64_t{set.modified.raw} << 8) | set.modified.ten_ms;
    files_.push_back(std::move(file));
  }
  // Every folder's files, --recursive or not: what they claim is no
  // carve's.
  if (depth >= kMaxDepth) return;
  for (int child : f.children) gather(child, depth + 1);
}

void ExfatLostWalk::claim_files() {
  for (int top : tree_.top) gather(top, 0);
  const exfat::BootRegion& boot = d_.volume.boot;
  const uint64_t cluster_bytes = boot.cluster_bytes();
  for (const ExfatLostFolder& folder : tree_.folders) {
    if (!folder.in_use) {
      for (uint32_t c : folder.clusters) claimed_.claim(c);
    }
  }
  order_.resize(files_.size());
  for (size_t k = 0; k < order_.size(); ++k) order_[k] = k;
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
    const exfat::EntrySet& x = *files_[a].entry;
    const exfat::EntrySet& y = *files_[b].entry;
    if (x.deleted != y.deleted) return !x.deleted;
    if (x.first_cluster != y.first_cluster) return x.first_cluster > y.first_cluster;
    return files_[a].stamp > files_[b].stamp;
  });
  std::unordered_set<uint32_t> owned;
  for (size_t k : order_) {
    Candidate& file = files_[k];
    by_key_.emplace(key(file.folder, file.set), k);
    const exfat::EntrySet& set = *file.entry;
    if (set.data_length == 0) continue;
    const uint64_t count = (set.data_length + cluster_bytes - 1) / cluster_bytes;
    // A live file of a folder in use (a damaged root, no format): its
    // clusters are its own in the bitmap, its chain in the FAT.
    if (tree_.folders[file.folder].in_use && !set.deleted) {
      const exfat::Fault f = exfat::cluster_chain(
          d_.bytes, boot, set.first_cluster, set.no_fat_chain(), set.data_length,
          boot.cluster_count, file.clusters);
      if (!f.ok()) file.skipped = "its chain in the FAT cannot be followed";
      continue;
    }
    if (!owned.insert(set.first_cluster).second) {
      file.skipped = "another entry of the lost folders begins there";
    } else if (!claimed_.free(set.first_cluster)) {
      file.skipped = "its first cluster is in use";
    } else {
      claimed_.claim(set.first_cluster);
      runs_.push_back({set.first_cluster, static_cast<uint32_t>(
                                              std::min<uint64_t>(count, UINT32_MAX)), set.data_length});
    }
  }
  // The files in one piece whole: out of the carve's way and the pieces'.
  for (size_t k : order_) {
    Candidate& file = files_[k];
    const exfat::EntrySet& set = *file.entry;
    if (file.skipped != nullptr || set.data_length == 0 || !file.clusters.empty()) {
      continue;
    }
    const uint64_t count = (set.data_length + cluster_bytes - 1) / cluster_bytes;
    bool whole = set.no_fat_chain() || count == 1;
    std::vector<uint32_t> chain;
    if (!whole) {
      // The FAT chain, where the deleting driver or the format left it.
      whole = own_fat_ &&
              exfat::cluster_chain(d_.bytes, boot, set.first_cluster, false,
                                   set.data_length, boot.cluster_count, chain)
                  .ok();
      if (whole) {
        for (uint32_t c : chain) {
          if (c != set.first_cluster && !claimed_.free(c)) whole = false;
        }
      }
      if (!whole) {
        file.pieces = true;
        continue;
      }
    } else if (!all_free(set.first_cluster, count, set.first_cluster)) {
      file.skipped = "its clusters are in use";
      continue;
    } else {
      for (uint64_t c = 0; c < count; ++c) {
        chain.push_back(set.first_cluster + static_cast<uint32_t>(c));
      }
    }
    for (uint32_t c : chain) claimed_.claim(c);
    file.clusters = std::move(chain);
  }
}

void ExfatLostWalk::chain(Candidate& file) {
  const exfat::EntrySet& set = *file.entry;
  if (const char* beyond = beyond_the_modes(d_, set)) {
    file.skipped = beyond;
    return;
  }
  const auto size = static_cast<uint32_t>(set.data_length);
  const Cluster first = set.first_cluster;
  context_.draft.clear();
  ProposedChain proposal;
  try {
    read_and_classify(context_, first, size);
    const std::vector<Cluster> none;
    proposal = propose_by_format(context_, first, size, runs_,
                                 opening_ != nullptr ? *opening_ : none, {});
    if (!proposal.proposed()) {
      proposal = find_chain_mode(run_.mode)->propose(context_, size, first);
    }
  } catch (const ChainFailure& failure) {
    proposal = failed_chain(failure.reason);
  }
  context_.draft.clear();
  if (proposal.failure != nullptr) {
    file.skipped = proposal.failure;
    return;
  }
  if (run_.mode == 'f' && !proposal.proven) {
    file.skipped = "not proven by its format";
    return;
  }
  if (proposal.clusters.size() != file_cluster_count(context_, size)) {
    file.skipped = "the chain does not fit the file's length";
    return;
  }
  file.clusters.assign(proposal.clusters.begin(), proposal.clusters.end());
  for (uint32_t c : file.clusters) claimed_.claim(c);
}

// The lowest first cluster first: exFAT drivers give a growing file the
// next free cluster, so files written at the same time interleave, and the
// earlier one's later pieces lie after the later one's start, where its
// search looks for a gap first. Chained first, they are out of the later
// file's way.
void ExfatLostWalk::chain_rest() {
  std::vector<size_t> pieces;
  for (size_t k : order_) {
    if (files_[k].pieces && files_[k].skipped == nullptr) pieces.push_back(k);
  }
  std::stable_sort(pieces.begin(), pieces.end(), [&](size_t a, size_t b) {
    return files_[a].entry->first_cluster < files_[b].entry->first_cluster;
  });
  for (size_t k : pieces) chain(files_[k]);
}

void ExfatLostWalk::show(int folder, const ShownPath& path, int depth) {
  const ExfatLostFolder& f = tree_.folders[folder];
  for (int s = 0; s < static_cast<int>(f.sets.size()); ++s) {
    const exfat::EntrySet& set = f.sets[s];
    // As the new bitmap has its first cluster.
    print_entry(set, set.first_cluster == 0 ||
                         !d_.volume.bitmap.allocated(set.first_cluster));
    write_line(ShownPath(path).append_long_name(set.name));
    count_match(context_);
  }
  if (!run_.recursive || depth >= kMaxDepth) return;
  for (int child : f.children) {
    show(child, path + child_name(child) + "\\", depth + 1);
  }
}

void ExfatLostWalk::copy(int folder, const ShownPath& path, CopyFolder& into,
                         int depth) {
  const ExfatLostFolder& f = tree_.folders[folder];
  for (int s = 0; s < static_cast<int>(f.sets.size()); ++s) {
    const exfat::EntrySet& set = f.sets[s];
    if (set.is_directory()) continue;
    const auto found = by_key_.find(key(folder, s));
    if (found == by_key_.end()) continue;
    const Candidate& file = files_[found->second];
    count_match(context_);
    ++tally_.found;
    const ShownPath shown = ShownPath(path).append_long_name(set.name);
    if (file.skipped != nullptr) {
      ++tally_.skipped;
      write_line(shown + (std::string(": skipped, ") + file.skipped));
      continue;
    }
    LocalTime time;
    const std::string copied_to = write_new_file(
        *run_.copy_out, &into, safe_file_name(utf16_to_utf8(set.name)),
        local_time(set.modified, time), [&](const ByteSink& sink) {
          copy_bytes(d_, set, file.clusters, sink);
        });
    ++tally_.recovered;
    write_line(shown + ": done. copied to " + ShownPath(copied_to));
  }
  if (!run_.recursive || depth >= kMaxDepth) return;
  for (int child : f.children) {
    const ExfatLostFolder& c = tree_.folders[child];
    const exfat::EntrySet* naming =
        c.naming >= 0 ? &f.sets[static_cast<size_t>(c.naming)] : nullptr;
    CopyFolder below(&into, naming != nullptr
                                ? safe_file_name(utf16_to_utf8(naming->name))
                                : lost_folder_name(c.first));
    copy(child, path + child_name(child) + "\\", below, depth + 1);
    LocalTime time;
    if (naming != nullptr && below.made()) {
      if (const LocalTime* at = local_time(naming->modified, time)) {
        // A folder without its time is still a good copy: no message.
        (void)platform().output_files().set_folder_time(below.handle(), *at);
      }
    }
  }
}

// A carved file as an entry set, for the listing's columns and the copy.
exfat::EntrySet carved_set(const CarvedFile& file, const std::string& name) {
  exfat::EntrySet set;
  set.attributes = 0x20;
  set.first_cluster = file.chain.front();
  set.data_length = file.size;
  set.valid_data_length = file.size;
  for (char c : name) set.name.push_back(static_cast<char16_t>(c));
  return set;
}

LostScan scan_exfat(RecoveryContext& context, const FolderTest& test) {
  ScanProgress progress(platform().screen_is_terminal());
  LostScan scan = scan_for_folders(
      context, {},
      [&](Cluster done, Cluster total, size_t found) {
        progress(done, total, found);
      },
      &test);
  progress.clear();
  return scan;
}

// The found folders' files claimed, the carve, the rest chained, then
// listed or copied out.
void recover_lost(ExfatDrive& d, RecoveryContext& context, ClaimedBitmap& claimed,
                  const LostScan& scan, const ExfatLostTree& tree,
                  const LostRun& run, BatchTally& tally, bool own_fat) {
  const std::vector<Cluster>* opening = lost_openings(context, scan);
  ExfatLostWalk walk(d, context, claimed, tree, run, tally, opening, own_fat);
  walk.claim_files();
  CarvedFolder carved = carve_lost(context, scan, opening);
  for (const CarvedFile& file : carved.result.files) {
    for (uint32_t c : file.chain) claimed.claim(c);
  }
  walk.chain_rest();
  const size_t carved_count = carved.result.files.size();
  show_or_copy_lost(
      d.drive, run, tree, walk,
      [&](const ShownPath& prefix) {
        for (size_t i = 0; i < carved_count; ++i) {
          print_entry(carved_set(carved.result.files[i], carved.names[i]), true);
          write_line(prefix + ShownPath(carved.names[i]));
          count_match(context);
        }
      },
      [&](const ShownPath& prefix, CopyFolder& into) {
        for (size_t i = 0; i < carved_count; ++i) {
          count_match(context);
          const CarvedFile& file = carved.result.files[i];
          const exfat::EntrySet set = carved_set(file, carved.names[i]);
          const std::string copied_to = write_new_file(
              *run.copy_out, &into, carved.names[i], nullptr,
              [&](const ByteSink& sink) { copy_bytes(d, set, file.chain, sink); });
          write_line(prefix + ShownPath(carved.names[i]) + ": done. copied to " +
                     ShownPath(copied_to));
        }
      });
  say_lost_summary(scan, tree.folders.size() - tree.reachable,
                   scan.folders.size() - tree.merged, carved.result);
  end_at_break(scan, carved.result);
}

void check_cluster_size(const exfat::BootRegion& boot, int drive) {
  if (boot.sectors_per_cluster_shift > 8) {
    fail("zelk: " + drive_name(drive) +
         " --lost reads clusters of up to 256 sectors");
  }
}

}  // namespace

void run_exfat_lost(DriveMap& drives, Settings& settings, int drive,
                    const LostRun& run, BatchTally& tally) {
  ExfatDrive d(drives, drive);
  check_cluster_size(d.volume.boot, drive);
  ModeContext modes(d, settings);
  ClaimedBitmap claimed(d.volume);
  RecoveryContext& context = modes.context;
  context.free_clusters = &claimed;

  // The scan notes the sectors that open like a folder of any geometry: a
  // format with another cluster size left the old folders off these
  // clusters, and their sets give the old ones.
  const ExfatSectorSampler test(d.volume);
  const LostScan scan = scan_exfat(context, test);
  const ExfatLostTree tree = build_exfat_lost_tree(d.bytes, d.volume, scan);
  if (scan.break_status == 0) {
    if (const std::optional<OldGeometry> old =
            old_exfat_geometry(d.bytes, d.volume, test.offsets())) {
      say_old_geometry(*old, d.volume.boot.bytes_per_sector());
      ExfatDrive before(drives, drive);
      before.volume = old_exfat_volume(d.volume, *old);
      check_cluster_size(before.volume.boot, drive);
      ModeContext old_modes(before, settings);
      ClaimedBitmap old_claimed(before.volume);
      old_modes.context.free_clusters = &old_claimed;
      const ExfatFolderTest old_test(before.volume);
      const LostScan old_scan = scan_exfat(old_modes.context, old_test);
      const ExfatLostTree old_tree =
          build_exfat_lost_tree(before.bytes, before.volume, old_scan);
      recover_lost(before, old_modes.context, old_claimed, old_scan, old_tree, run,
                   tally, false);
      return;
    }
  }
  recover_lost(d, context, claimed, scan, tree, run, tally, true);
}

}  // namespace zelk
