// One directory in memory at a time: its entries are handled, the
// subdirectories to enter are noted, and the list is freed before the walk
// goes down. A restored folder is entered through its new FAT chain; in the
// listing a deleted one is read from the chain its clusters give.

#include "dialog/tree_walk.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/chain_directory.h"
#include "chain/free_clusters.h"
#include "recover/chain_transaction.h"
#include "dialog/chain_modes.h"
#include "chain/classify.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "volume/long_name.h"
#include "volume/paths.h"
#include "volume/proposed_chain.h"
#include "volume/sector_io.h"
#include "dialog/arguments.h"
#include "recover/copy_out.h"
#include "dialog/first_letter_guess.h"
#include "dialog/pattern_first_character.h"
#include "dialog/folder_dialog.h"
#include "dialog/proof_lines.h"
#include "chain/chain_format.h"
#include "dialog/listing_format.h"
#include "dialog/recovery_dialog.h"
#include "dialog/scan.h"
#include "recover/write_back.h"
#include "os/platform.h"

namespace zelk {

namespace {

// Deeper than this, a tree is a loop that the visited set did not catch.
constexpr int kMaxDepth = 64;

bool at_end(const DirectoryList& list, uint32_t i) {
  return is_end_slot(entry_bytes(list, i));
}

bool is_dot_entry(const DirectoryList& list, uint32_t i) {
  return entry_bytes(list, i)[kEntryName] == '.';
}

std::string drive_prefix(const PathSpec& path) {
  std::string prefix(1, static_cast<char>('A' + path.drive));
  prefix += ':';
  prefix += path.directory;
  if (prefix.back() != '\\') prefix += '\\';
  return prefix;
}

// The clusters in use while one directory is handled: its own, its live
// entries' first clusters, and the clusters of every directory above it
// (a deleted one's are free in the FAT).
void mark_in_use(DriveContext& context, const DirectoryList& list,
                 const std::vector<Cluster>& above) {
  context.directory_cluster.clear();
  context.live_cluster.clear();
  for (Cluster c : above) context.directory_cluster.insert(c);
  mark_directory_in_use(list, context);
}

bool matches(const DirectoryList& list, uint32_t i, const char* pattern,
             const std::u16string& long_pattern) {
  return match_name(list, pattern, i) ||
         long_name_matches(list, i, long_pattern);
}

struct NamePattern {
  std::string short_name;
  std::u16string long_name;
};

struct Subdirectory {
  ShownPath path;  // with its closing backslash
  Cluster first = 0;
  std::vector<Cluster> deleted_chain;  // the chain to read a deleted one by
  // A copy-out's folder for it: made already for a restored one, else the
  // name a live one gets when something goes into it.
  std::string copy_made;
  std::string copy_name;
  // The entry's modified time, which the copied folder gets once it is
  // whole: the list holds another directory by then.
  uint16_t date = 0;
  uint16_t clock = 0;
};

Subdirectory with_entry_time(Subdirectory sub, const DirectoryList& list,
                             uint32_t i) {
  sub.date = entry_date(list, i);
  sub.clock = entry_time(list, i);
  return sub;
}

// Deepest first, once nothing more goes into it: a file linked or a folder
// made there later would give it the time of the run again.
void set_folder_time(CopyFolder& folder, const Subdirectory& sub) {
  LocalTime time;
  set_made_folder_time(folder, dos_local_time(sub.date, sub.clock, time));
}

void write_line(const ShownPath& line) {
  line.write_to_console();
  console << "\n";
}

uint32_t not_entered = 0;

// A folder below the depth the walk goes to: said, and counted for the
// status, never passed over in silence.
void note_not_entered(const ShownPath& path) {
  ++not_entered;
  write_line(path + ": deeper than 64 levels; not entered");
}

// A path of the host as the lines show it: a long name went into it as
// UTF-8, a short name as the disk's bytes.
ShownPath shown_host_path(const std::string& path) {
  std::u16string wide;
  if (utf8_to_utf16(path, wide)) return ShownPath().append_long_name(wide);
  return ShownPath(path);
}

// ---- the listing ----

void list_directory(DriveContext& context, DirectoryList& list,
                    const ShownPath& path, std::vector<Cluster>& above,
                    std::unordered_set<Cluster>& visited, int depth) {
  mark_in_use(context, list, above);
  std::vector<Subdirectory> below;
  for (uint32_t i = 0; i < list.entry_count && !at_end(list, i); ++i) {
    const bool recoverable = entry_is_recoverable(context, list, i);
    if (recoverable && listing_format() != ListingFormat::kText) {
      write_listing_record(context, list, i,
                           path.utf8(settings_of(context).short_names), true);
      count_match(context);
    } else if (recoverable) {
      print_entry_line(context, list, i);
      write_line(path + shown_name(list, i));
      count_match(context);
    }
    if (!is_folder_entry(list, i) || is_dot_entry(list, i)) continue;
    Subdirectory sub{path + shown_name(list, i) + "\\",
                     entry_first_cluster(list, i), {}, {}, {}, 0, 0};
    if (is_deleted_slot(entry_bytes(list, i))) {
      if (!recoverable) continue;
      FolderChain chain = folder_chain_of(context, list, i);
      if (chain.clusters.empty()) continue;
      sub.first = chain.clusters.front();
      const std::string note = chain_end_note(chain);
      // A script's listing holds records only.
      if (!note.empty() && listing_format() == ListingFormat::kText) {
        write_line(sub.path + (": " + note));
      }
      sub.deleted_chain = std::move(chain.clusters);
    }
    if (sub.first < 2 || sub.first > highest_cluster_number(context)) continue;
    below.push_back(std::move(sub));
  }
  if (depth >= kMaxDepth) {
    for (const Subdirectory& sub : below) note_not_entered(sub.path);
    return;
  }
  // The list is reused for each subdirectory in turn.
  const size_t mark = above.size();
  above.insert(above.end(), list.clusters.begin(), list.clusters.end());
  for (const Subdirectory& sub : below) {
    if (!visited.insert(sub.first).second) continue;
    if (sub.deleted_chain.empty()) {
      load_subdirectory(list, context, sub.first);
    } else {
      load_folder_chain(list, context, sub.first, sub.deleted_chain);
    }
    list_directory(context, list, sub.path, above, visited, depth + 1);
  }
  above.resize(mark);
}

// ---- the recovery ----

class TreeScan {
 public:
  TreeScan(RecoveryContext& context, const PathSpec& path,
           const std::u16string& long_pattern, const TreeOptions& options,
           BatchTally& tally, CopyOut* copy_out,
           const std::vector<NamePattern>& more_patterns = {})
      : context_(context),
        path_(path),
        long_pattern_(long_pattern),
        options_(options),
        tally_(tally),
        copy_out_(copy_out) {
    patterns_.push_back({path.file_name, long_pattern});
    patterns_.insert(patterns_.end(), more_patterns.begin(),
                     more_patterns.end());
  }

  // folder: where a copy-out puts the directory's entries (DIR when null).
  void walk(DirectoryList& list, const ShownPath& where, int depth,
            CopyFolder* folder);

 private:
  bool handle(DirectoryList& list, uint32_t i, const ShownPath& where,
              bool matched, CopyFolder* folder, std::string& copied_to);
  bool recover_without_question(DirectoryList& list, uint32_t i,
                                const ShownPath& where, bool matched,
                                CopyFolder* folder, std::string& copied_to);
  const char* rebuild(DirectoryList& list, uint32_t i, bool matched,
                      const ShownPath& where);
  uint8_t first_character(DirectoryList& list, uint32_t i, bool matched);
  // The line that says why entry i (restored) did not take the pattern's
  // first character, before its done line; nothing when it took it.
  void say_pattern_note(const DirectoryList& list, uint32_t i,
                        const ShownPath& where);
  // The note of a done line whose first character came from the names
  // beside it; empty otherwise.
  std::string guess_note() const;
  bool holds_matching(const DirectoryList& list, uint32_t i, int depth);
  void show_progress(const ShownPath& where) const;
  bool report_taken(DirectoryList& list, uint32_t i, const ShownPath& where);
  void print_lines();
  void print_done_lines();
  void write_batch(DirectoryList& list);
  Subdirectory restored_folder(const DirectoryList& list, uint32_t i,
                               const ShownPath& where,
                               std::string copied_to) const;

  // The short-name pattern of the first of patterns_ that entry i matches;
  // null when none does.
  const char* matching_pattern(const DirectoryList& list, uint32_t i) const;
  const NamePattern* matching_name_pattern(const DirectoryList& list,
                                           uint32_t i) const;

  RecoveryContext& context_;
  // Every argument of the directory: each reaches every folder below.
  std::vector<NamePattern> patterns_;
  const PathSpec& path_;
  const std::u16string& long_pattern_;  // the name pattern for long names
  const TreeOptions& options_;
  BatchTally& tally_;
  CopyOut* copy_out_;  // null: in place
  std::unordered_set<Cluster> visited_;
  // The batch writes a directory's recoveries together, FAT first, with
  // two flushes for the lot: the sectors as read, and the entries' lines,
  // printed in order once they are on the disk.
  OfferSnapshot batch_snapshot_;
  std::vector<ShownPath> batch_lines_;
  bool batch_written_ = false;  // some entry of the batch is to be written
  // Copied files wait in a group for one flush of the lot; their lines
  // (by index in batch_lines_, with what follows the path) wait with them,
  // and so do the lines after theirs, to keep the order.
  CopyOutGroup group_;
  std::vector<std::pair<size_t, std::string>> waiting_lines_;
  // First clusters the batch gave to files, with the names they came back
  // under: a deleted entry that claims one lost it to that file. One for
  // each file of the run: each cluster maps to where its name starts in
  // the packed names, in a table of eight bytes a slot.
  ChainDraft taken_;
  std::string taken_names_;
  std::string reason_;  // a skip's reason made for the entry
  std::vector<uint8_t> head_;  // a candidate first cluster, as read
  // The deleted entries of the directory being walked, by first cluster.
  std::optional<FirstClusterIndex> first_clusters_;
  mutable uint8_t guessed_ = 0;  // by the last first_character
  // Why the last first_character did not take the pattern's.
  struct PatternNote {
    const NamePattern* pattern = nullptr;
    PatternFirst why = PatternFirst::kUsable;
    bool taken = false;  // usable, but a live file has that name
  };
  PatternNote pattern_note_;
  std::unordered_set<const NamePattern*> noted_patterns_;
};

// Every sector of the directory, as read.
OfferSnapshot whole_directory(const DriveContext& context,
                              const DirectoryList& list) {
  OfferSnapshot snapshot;
  const size_t bytes = size_t{directory_sector_count(context, list)} *
                       context.params->bytes_per_sector;
  snapshot.bytes.assign(list.entries.get(), list.entries.get() + bytes);
  return snapshot;
}

void TreeScan::print_lines() {
  if (!group_.empty()) {
    const std::vector<std::string> paths = group_.flush();
    for (size_t k = 0; k < paths.size() && k < waiting_lines_.size(); ++k) {
      ShownPath& line = batch_lines_[waiting_lines_[k].first];
      line = line + shown_host_path(paths[k]) + waiting_lines_[k].second;
    }
  }
  waiting_lines_.clear();
  for (const ShownPath& line : batch_lines_) write_line(line);
  batch_lines_.clear();
}

// A full group goes to the disk beside the next files: the lines before
// the first file still waiting are printed.
void TreeScan::print_done_lines() {
  const std::vector<std::string> paths = group_.advance();
  size_t k = 0;
  for (; k < paths.size() && k < waiting_lines_.size(); ++k) {
    ShownPath& line = batch_lines_[waiting_lines_[k].first];
    line = line + shown_host_path(paths[k]) + waiting_lines_[k].second;
  }
  const size_t done = k < waiting_lines_.size() ? waiting_lines_[k].first
                                                : batch_lines_.size();
  for (size_t j = 0; j < done; ++j) write_line(batch_lines_[j]);
  batch_lines_.erase(batch_lines_.begin(),
                     batch_lines_.begin() + static_cast<long>(done));
  waiting_lines_.erase(waiting_lines_.begin(),
                       waiting_lines_.begin() + static_cast<long>(k));
  for (auto& waiting : waiting_lines_) waiting.first -= done;
}

void TreeScan::write_batch(DirectoryList& list) {
  if (batch_written_ && copy_out_ == nullptr) {
    write_recovered_entry(context_, list, batch_snapshot_);
  }
  print_lines();
  batch_written_ = false;
}

Subdirectory TreeScan::restored_folder(const DirectoryList& list, uint32_t i,
                                       const ShownPath& where,
                                       std::string copied_to) const {
  return with_entry_time({where + shown_name(list, i) + "\\",
                          entry_first_cluster(list, i), {},
                          std::move(copied_to), {}, 0, 0},
                         list, i);
}

void TreeScan::walk(DirectoryList& list, const ShownPath& where, int depth,
                    CopyFolder* folder) {
  // A run ended meanwhile removes the waiting files while their folder is
  // still open; a walk that returns has flushed them.
  struct Discard {
    CopyOutGroup& group;
    ~Discard() { group.discard(); }
  } discard{group_};
  mark_in_use(context_, list, {});
  if (list.first_cluster != 0) visited_.insert(list.first_cluster);
  first_clusters_.emplace(list);
  // A copy-out writes nothing back: no snapshot to write against.
  if (options_.all_mode != 0 && copy_out_ == nullptr) {
    batch_snapshot_ = whole_directory(context_, list);
  }
  // Entries handled in the first pass, by index: a folder that matched and
  // was offered is not offered again as a folder that holds matches.
  std::vector<bool> offered(list.entry_count, false);
  std::vector<std::pair<uint32_t, Subdirectory>> below;
  for (uint32_t i = 0; i < list.entry_count && !at_end(list, i); ++i) {
    if (!entry_is_recoverable(context_, list, i)) {
      report_taken(list, i, where);
      continue;
    }
    if (matching_pattern(list, i) == nullptr) continue;
    count_match(context_);
    offered[i] = true;
    std::string copied_to;
    const bool restored = handle(list, i, where, true, folder, copied_to);
    if (restored && is_folder_entry(list, i)) {
      below.push_back({i, restored_folder(list, i, where, copied_to)});
    }
  }
  if (options_.recursive && depth < kMaxDepth) {
    for (uint32_t i = 0; i < list.entry_count && !at_end(list, i); ++i) {
      if (offered[i] || !is_folder_entry(list, i) || is_dot_entry(list, i)) {
        continue;
      }
      const Cluster first = entry_first_cluster(list, i);
      if (!is_deleted_slot(entry_bytes(list, i))) {
        if (first >= 2 && first <= highest_cluster_number(context_)) {
          std::string copy_name;
          if (copy_out_ != nullptr) {
            const std::optional<LongName> name = live_long_name(list, i);
            copy_name = copy_out_name(
                name ? utf16_to_utf8(name->text) : std::string(), list, i,
                settings_of(context_).short_names);
          }
          below.push_back(
              {i, with_entry_time({where + shown_name(list, i) + "\\", first,
                                   {}, {}, std::move(copy_name), 0, 0},
                                  list, i)});
        }
        continue;
      }
      // A deleted folder that did not match comes back only to hold the
      // entries below it that do.
      if (!entry_is_recoverable(context_, list, i) ||
          !holds_matching(list, i, depth)) {
        continue;
      }
      count_match(context_);
      std::string copied_to;
      if (handle(list, i, where, false, folder, copied_to)) {
        below.push_back({i, restored_folder(list, i, where, copied_to)});
      }
    }
  }
  if (options_.recursive && depth >= kMaxDepth) {
    print_lines();
    for (uint32_t i = 0; i < list.entry_count && !at_end(list, i); ++i) {
      if (is_folder_entry(list, i) && !is_dot_entry(list, i) &&
          entry_bytes(list, i)[kEntryName] != kDeletedMark) {
        note_not_entered(where + shown_name(list, i) + "\\");
      }
    }
    for (const auto& [index, sub] : below) {
      note_not_entered(sub.path);
      // Made, though not entered: nothing more goes into it.
      if (!sub.copy_made.empty()) {
        CopyFolder made(sub.copy_made);
        set_folder_time(made, sub);
      }
    }
    below.clear();
  }
  write_batch(list);
  std::sort(below.begin(), below.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // A walk that returns has linked every file of its folder (the group's
  // flush gives the names) and made every folder in it.
  for (const auto& [index, sub] : below) {
    if (!visited_.insert(sub.first).second) {
      // A restored folder whose clusters were walked already stays empty.
      if (copy_out_ != nullptr && !sub.copy_made.empty()) {
        CopyFolder made(sub.copy_made);
        set_folder_time(made, sub);
      }
      continue;
    }
    load_subdirectory(list, context_, sub.first);
    if (copy_out_ == nullptr) {
      walk(list, sub.path, depth + 1, nullptr);
    } else if (!sub.copy_made.empty()) {
      CopyFolder made(sub.copy_made);
      walk(list, sub.path, depth + 1, &made);
      set_folder_time(made, sub);
    } else {
      // DIR itself stands above the argument's directory.
      CopyFolder top(copy_out_->directory);
      CopyFolder live(folder != nullptr ? folder : &top, sub.copy_name);
      walk(list, sub.path, depth + 1, &live);
      set_folder_time(live, sub);
    }
  }
}

bool TreeScan::handle(DirectoryList& list, uint32_t i, const ShownPath& where,
                      bool matched, CopyFolder* folder,
                      std::string& copied_to) {
  if (options_.all_mode != 0) {
    return recover_without_question(list, i, where, matched, folder,
                                    copied_to);
  }
  // A folder that holds matches but did not match itself has no first
  // character in the pattern; "?" makes the dialog ask for it.
  const char* pattern = matched ? matching_pattern(list, i) : nullptr;
  const uint8_t proposed =
      pattern != nullptr ? upper_ascii(static_cast<uint8_t>(pattern[0])) : '?';
  return offer_entry(context_, list, i, proposed, copy_out_, folder,
                     &copied_to, first_clusters_ ? &*first_clusters_ : nullptr);
}

void TreeScan::show_progress(const ShownPath& where) const {
  // Built by appends: GCC 12 warns falsely (-Wrestrict) on "[" + string.
  std::string line(1, '[');
  line += std::to_string(tally_.recovered + tally_.skipped);
  line += '/';
  line += std::to_string(tally_.found);
  line += "] ";
  line += where.screen_bytes();
  if (platform().screen_is_terminal()) {
    const auto columns = static_cast<size_t>(platform().screen_columns());
    if (columns > 1 && line.size() >= columns) line.resize(columns - 1);
    put_text_direct("\r");
    for (char c : line) put_data_direct(static_cast<uint8_t>(c));
    put_text_direct("\x1b[K");
  } else {
    for (char c : line) put_data_direct(static_cast<uint8_t>(c));
    put_text_direct("\n");
  }
}

// A deleted file of the batch whose first cluster went to a file restored
// before it is skipped with that file's name, not passed over in silence.
bool TreeScan::report_taken(DirectoryList& list, uint32_t i,
                            const ShownPath& where) {
  if (options_.all_mode == 0 || taken_.empty()) return false;
  const uint8_t* slot = entry_bytes(list, i);
  if (!is_deleted_slot(slot) || is_long_name_slot(list, i) ||
      (entry_attribute(list, i) & kAttributeVolume) != 0 ||
      is_folder_entry(list, i) || entry_size(list, i) == 0) {
    return false;
  }
  // Without its high word, the file lost every cluster it may begin at;
  // one of them went to a file of the batch.
  std::optional<Cluster> owner;
  if (first_cluster_uncertain(context_, list, i)) {
    for (Cluster c : first_cluster_candidates(context_, list, i)) {
      owner = taken_.find(c);
      if (owner) break;
    }
  } else {
    owner = taken_.find(entry_first_cluster(list, i));
  }
  if (!owner) return false;
  if (matching_pattern(list, i) == nullptr) return false;
  count_match(context_);
  ++tally_.found;
  ++tally_.skipped;
  batch_lines_.push_back(where + shown_name(list, i) +
                         ": skipped, first cluster taken by " +
                         ShownPath::unpacked(taken_names_, *owner));
  if (copy_out_ != nullptr) print_lines();
  return true;
}

bool TreeScan::recover_without_question(DirectoryList& list, uint32_t i,
                                        const ShownPath& where, bool matched,
                                        CopyFolder* folder,
                                        std::string& copied_to) {
  ++tally_.found;
  show_progress(where + shown_name(list, i));
  // Read before the rebuild restores the slots.
  const std::optional<DeletedLongName> long_name = deleted_long_name(list, i);
  // The entry's sectors, to put back alone when it is skipped.
  const OfferSnapshot entry = take_offer_snapshot(context_, list, i);
  pattern_note_ = {};
  const char* reason = rebuild(list, i, matched, where);
  if (platform().screen_is_terminal()) put_text_direct("\r\x1b[K");
  if (reason != nullptr) {
    std::copy(entry.bytes.begin(), entry.bytes.end(),
              list.entries.get() + size_t{entry.first_sector} *
                                       context_.params->bytes_per_sector);
    ++tally_.skipped;
    batch_lines_.push_back(where + shown_name(list, i) +
                           (std::string(": skipped, ") + reason));
    if (copy_out_ != nullptr && group_.empty()) print_lines();
    return false;
  }
  ++tally_.recovered;
  say_pattern_note(list, i, where);
  if (!is_folder_entry(list, i) && entry_size(list, i) != 0) {
    const Cluster first = entry_first_cluster(list, i);
    if (!taken_.find(first)) {
      taken_.link(first, static_cast<Cluster>(taken_names_.size()));
      shown_name(list, i).pack_into(taken_names_);
    }
  }
  remember_live_name(list, i);
  remember_live_long_name(list, i);
  if (copy_out_ != nullptr) {
    // Each file goes out as it is recovered: nothing waits for the volume.
    copied_to = copy_out_entry(
        *copy_out_, context_, list, i,
        long_name ? utf16_to_utf8(long_name->text) : std::string(), folder,
        &group_);
    if (copied_to.empty()) {
      // Said done once the group is on the disk under its names.
      waiting_lines_.emplace_back(batch_lines_.size(), guess_note());
      batch_lines_.push_back(where + shown_name(list, i) +
                             ": done. copied to ");
      if (group_.full()) print_done_lines();
      return true;
    }
    batch_lines_.push_back(where + shown_name(list, i) + ": done. copied to " +
                           shown_host_path(copied_to) + guess_note());
    if (group_.empty()) print_lines();
    return true;
  }
  batch_lines_.push_back(where + shown_name(list, i) + ": done." +
                         guess_note());
  batch_written_ = true;
  return true;
}

// A file whose first cluster lost its high word: of the free candidates,
// the one in the same 65,536 clusters as its directory, where a file
// written into a folder lies; 0 when that one is not free.
Cluster likely_first_cluster(const DriveContext& context,
                             const DirectoryList& list, uint32_t i) {
  const Cluster home = list.first_cluster >> 16;
  for (Cluster c : first_cluster_candidates(context, list, i)) {
    if (c >> 16 == home && cluster_is_free(context, c)) return c;
  }
  return 0;
}

// The first byte the checksum of the entry's deleted long name gives; 0
// when it has none.
uint8_t first_character_from_long_name(const DirectoryList& list, uint32_t i) {
  const std::optional<DeletedLongName> name = deleted_long_name(list, i);
  return name ? name->first_byte : 0;
}

uint8_t TreeScan::first_character(DirectoryList& list, uint32_t i,
                                  bool matched) {
  guessed_ = 0;
  pattern_note_ = {};
  // Copied out, clashes are numbered in DIR: the volume's names stop none.
  auto taken = [&](DirectoryList& l, uint32_t k, uint8_t c) {
    return copy_out_ == nullptr && short_name_taken(l, k, c);
  };
  const uint8_t from_long_name = first_character_from_long_name(list, i);
  if (from_long_name != 0 && !taken(list, i, from_long_name)) {
    return from_long_name;
  }
  const NamePattern* pattern = matched ? matching_name_pattern(list, i) : nullptr;
  if (pattern != nullptr) {
    uint8_t from_pattern = 0;
    const PatternFirst why = pattern_first_character(
        list, i, pattern->short_name,
        settings_of(context_).short_names.single_byte(), from_pattern);
    if (why == PatternFirst::kUsable) {
      if (!taken(list, i, from_pattern)) return from_pattern;
      pattern_note_ = {pattern, why, true};
    } else {
      pattern_note_ = {pattern, why, false};
    }
  }
  const uint8_t guessed = guess_first_letter(list, i);
  if (guessed != 0 && first_byte_fits(list, i, guessed) &&
      !taken(list, i, guessed)) {
    guessed_ = guessed;
    return guessed;
  }
  for (const char* c = "_0123456789"; *c != '\0'; ++c) {
    const auto candidate = static_cast<uint8_t>(*c);
    // After a trail byte only a lead byte fits, and none is at hand.
    if (!first_byte_fits(list, i, candidate)) return 0;
    if (!taken(list, i, candidate)) return candidate;
  }
  return 0;
}

void TreeScan::say_pattern_note(const DirectoryList& list, uint32_t i,
                                const ShownPath& where) {
  const PatternNote note = pattern_note_;
  pattern_note_ = {};
  if (note.pattern == nullptr) return;
  // The pattern's own reason is said once, for the first entry it meets.
  if (is_the_patterns(note.why) && !noted_patterns_.insert(note.pattern).second) {
    return;
  }
  const std::string instead(
      1, static_cast<char>(real_first_byte(entry_bytes(list, i)[0])));
  const std::u16string& text = note.pattern->long_name;
  const size_t length =
      !text.empty() && text[0] >= 0xD800 && text[0] <= 0xDBFF ? 2 : 1;
  const std::u16string character = text.substr(0, length);
  ShownPath line("zelk: ");
  if (note.taken) {
    line.append(where + shown_name(list, i))
        .append(" gets " + instead + ": the pattern's ")
        .append_long_name(character)
        .append(" gives the name of a file the directory holds");
  } else {
    line.append("the first character of the pattern, ")
        .append_long_name(character)
        .append(", " + pattern_first_reason(
                           note.why, settings_of(context_).short_names.number));
    if (is_the_patterns(note.why)) {
      line.append(": names without a long name get the letter of the names "
                  "beside them, else _ or a digit");
    } else {
      line.append(": ").append(where + shown_name(list, i)).append(" gets " + instead);
    }
  }
  batch_lines_.push_back(line);
}

const NamePattern* TreeScan::matching_name_pattern(const DirectoryList& list,
                                                  uint32_t i) const {
  for (const NamePattern& pattern : patterns_) {
    if (matches(list, i, pattern.short_name.c_str(), pattern.long_name)) {
      return &pattern;
    }
  }
  return nullptr;
}

const char* TreeScan::matching_pattern(const DirectoryList& list,
                                       uint32_t i) const {
  const NamePattern* pattern = matching_name_pattern(list, i);
  return pattern != nullptr ? pattern->short_name.c_str() : nullptr;
}

std::string TreeScan::guess_note() const {
  if (guessed_ == 0) return {};
  return std::string(" (first character ") + static_cast<char>(guessed_) +
         " guessed from the names beside it)";
}

// The entry rebuilt in memory as the dialog would with every answer y and
// the batch's mode; the reason it cannot be, or nullptr.
const char* TreeScan::rebuild(DirectoryList& list, uint32_t i, bool matched,
                              const ShownPath& where) {
  if (!short_name_tail_is_valid(list, i)) {
    return "the name holds bytes that no file name may hold";
  }
  const bool folder = is_folder_entry(list, i);
  context_.directory = &list;
  if (!folder && first_cluster_uncertain(context_, list, i)) {
    // A file whose extension names a format begins where that format is
    // found; one of zeros is never taken.
    Cluster guess = 0;
    if (format_of_entry(entry_bytes(list, i)) != nullptr) {
      const std::vector<RankedCluster> ranked =
          ranked_first_clusters(context_, list, i);
      if (ranked.empty() || ranked.front().rank == 0) {
        return "none of the clusters it may begin at holds its format";
      }
      guess = ranked.front().cluster;
    } else {
      // Free, and listed among the candidates only where it holds a byte
      // that is not 0: that one cluster is all the ranking would read.
      guess = likely_first_cluster(context_, list, i);
      if (guess != 0) {
        head_.resize(context_.cluster_bytes);
        read_cluster_in_sequence(context_, head_.data(), guess);
        if (std::all_of(head_.begin(), head_.end(),
                        [](uint8_t b) { return b == 0; })) {
          guess = 0;
        }
      }
    }
    if (guess == 0) return "the high word of its first cluster is lost";
    set_entry_first_cluster(list, i, guess);
  }
  if (!folder && first_cluster_owner(context_, list, i,
                                     entry_first_cluster(list, i),
                                     first_clusters_ ? &*first_clusters_
                                                     : nullptr) >= 0) {
    return "its first cluster holds another file's data";
  }
  const uint8_t first_character_chosen = first_character(list, i, matched);
  if (first_character_chosen == 0) {
    return first_byte_fits(list, i, '_')
               ? "every first character is taken"
               : "its second byte ends a Shift-JIS character whose lead byte "
                 "the pattern does not give";
  }
  const uint32_t size = entry_size(list, i);
  const Cluster first = entry_first_cluster(list, i);
  if (folder) {
    FolderChain chain = folder_chain_of(context_, list, i);
    if (chain.clusters.empty()) return "its first cluster holds no directory";
    set_entry_first_cluster(list, i, chain.clusters.front());
    const std::string note = chain_end_note(chain);
    if (!note.empty()) {
      batch_lines_.push_back(where + shown_name(list, i) + (": " + note));
    }
    link_folder_chain(context_, chain);
  } else if (size == 0) {
    set_entry_first_cluster(list, i, 0);
  } else if (file_cluster_count(context_, size) == 1 &&
             settings_of(context_).ignore_file_size == 0) {
    apply_chain(context_, single_cluster_chain(first));
  } else {
    // Mode a judges nothing and the batch shows nothing: its first cluster
    // is not read. The others read the file's run of free clusters at once,
    // which the mode judges next and a copy-out copies.
    if (options_.all_mode != 'a') {
      if (!cluster_read_ahead(context_, first)) {
        read_ahead(context_, first,
                   adjacent_run(context_, first,
                                std::min(read_ahead_span(context_),
                                         file_cluster_count(context_, size)),
                                next_free_cluster));
      }
      read_and_classify(context_, first, size);
    }
    const ProposedChain chain = run_chain_mode(
        *find_chain_mode(options_.all_mode), context_, size, first);
    if (chain.failure != nullptr) return chain.failure;
    if (batch_refuses(options_.all_mode, chain, reason_)) return reason_.c_str();
    apply_chain(context_, chain);
  }
  // While the entry is still deleted, as the dialog does it.
  if (const std::optional<DeletedLongName> name = deleted_long_name(list, i)) {
    restore_long_name(list, i, *name, first_character_chosen);
  }
  undelete_entry(list, i, first_character_chosen);
  return nullptr;
}

bool matches_below(RecoveryContext& context, DirectoryList& folder,
                   const char* pattern, const std::u16string& long_pattern,
                   int depth);

// Whether deleted folder i holds, anywhere below it, a recoverable entry
// that matches. Reads the folder from its chain; the clusters in use are
// put back as they were for the list being walked.
bool TreeScan::holds_matching(const DirectoryList& list, uint32_t i,
                              int depth) {
  FolderChain chain = folder_chain_of(context_, list, i);
  if (chain.clusters.empty()) return false;
  DirectoryList folder;
  load_folder_chain(folder, context_, chain.clusters.front(), chain.clusters);
  const ClusterSet directory = context_.directory_cluster;
  const ClusterSet live = context_.live_cluster;
  bool found = false;
  for (const NamePattern& pattern : patterns_) {
    if (found) break;
    found = matches_below(context_, folder, pattern.short_name.c_str(),
                          pattern.long_name, depth + 1);
  }
  context_.directory_cluster = directory;
  context_.live_cluster = live;
  free_directory(folder);
  return found;
}

bool matches_below(RecoveryContext& context, DirectoryList& folder,
                   const char* pattern, const std::u16string& long_pattern,
                   int depth) {
  mark_directory_in_use(folder, context);
  for (uint32_t k = 0; k < folder.entry_count && !at_end(folder, k); ++k) {
    if (!entry_is_recoverable(context, folder, k)) continue;
    if (matches(folder, k, pattern, long_pattern)) return true;
  }
  if (depth >= kMaxDepth) return false;
  for (uint32_t k = 0; k < folder.entry_count && !at_end(folder, k); ++k) {
    if (!is_folder_entry(folder, k) || is_dot_entry(folder, k) ||
        !entry_is_recoverable(context, folder, k)) {
      continue;
    }
    FolderChain chain = folder_chain_of(context, folder, k);
    if (chain.clusters.empty()) continue;
    DirectoryList inner;
    load_folder_chain(inner, context, chain.clusters.front(), chain.clusters);
    const bool found =
        matches_below(context, inner, pattern, long_pattern, depth + 1);
    free_directory(inner);
    if (found) return true;
  }
  return false;
}

}  // namespace

uint32_t folders_not_entered() { return not_entered; }

void list_tree(DriveMap& drives, Settings& settings, const char* argument) {
  DriveContext context;
  DirectoryList list;
  const OpenedArgument opened =
      open_listing_argument(drives, settings, argument, context, list);
  const PathSpec& path = opened.path;
  std::vector<Cluster> above;
  std::unordered_set<Cluster> visited;
  if (list.first_cluster != 0) visited.insert(list.first_cluster);
  write_listing_header(true);
  list_directory(context, list, ShownPath(drive_prefix(path)), above, visited,
                 0);
  free_directory(list);
  close_drive(context);
}

void scan_tree(DriveMap& drives, Settings& settings, const char* argument,
               const TreeOptions& options, BatchTally& tally,
               CopyOut* copy_out) {
  RecoveryContext context;
  DirectoryList list;
  const OpenedArgument opened =
      open_argument(drives, settings, argument, context, list, copy_out);
  const PathSpec& path = opened.path;
  const ArgumentForms& forms = opened.forms;
  TreeScan scan(context, path, forms.long_name, options, tally, copy_out);
  scan.walk(list, ShownPath(drive_prefix(path)), 0, nullptr);
  free_directory(list);
  close_drive(context);
}

void scan_trees(DriveMap& drives, Settings& settings,
                const std::vector<std::string>& arguments,
                const TreeOptions& options, BatchTally& tally,
                CopyOut* copy_out) {
  // Arguments of one directory walk it once, together: a folder the first
  // restores is then searched for the others' names too.
  struct Resolved {
    std::string argument;
    ArgumentForms forms;
    PathSpec path;
    bool done = false;
  };
  std::vector<Resolved> resolved;
  for (const std::string& argument : arguments) {
    Resolved r;
    r.argument = argument;
    r.forms = argument_forms(drives, settings, argument);
    std::replace(r.forms.short_form.begin(), r.forms.short_form.end(), '/',
                 '\\');
    parse_path(r.path, drives, r.forms.short_form.c_str());
    resolved.push_back(std::move(r));
  }
  for (size_t k = 0; k < resolved.size(); ++k) {
    if (resolved[k].done) continue;
    std::vector<NamePattern> more;
    for (size_t m = k + 1; m < resolved.size(); ++m) {
      Resolved& other = resolved[m];
      if (other.done || other.path.drive != resolved[k].path.drive ||
          std::strcmp(other.path.directory, resolved[k].path.directory) != 0 ||
          other.forms.long_directories != resolved[k].forms.long_directories) {
        continue;
      }
      other.done = true;
      more.push_back({other.path.file_name, other.forms.long_name});
    }
    RecoveryContext context;
    DirectoryList list;
    const OpenedArgument opened = open_argument(
        drives, settings, resolved[k].argument.c_str(), context, list,
        copy_out);
    TreeScan scan(context, opened.path, opened.forms.long_name, options, tally,
                  copy_out, more);
    scan.walk(list, ShownPath(drive_prefix(opened.path)), 0, nullptr);
    free_directory(list);
    close_drive(context);
  }
}

}  // namespace zelk
