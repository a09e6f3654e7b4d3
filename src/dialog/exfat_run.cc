/*
 * Lists the deleted entries of an exFAT folder and recovers them, either by writing them back to
 * the volume or by copying their bytes to files elsewhere. The argument is split into folders and
 * a name pattern, the folders are followed from the root through live entries, and the resulting
 * listing goes to list_folder or to an ExfatScan. The scan settles the chain of an entry first,
 * then restores or copies it, and then marks its clusters used in the in-memory bitmap. That last
 * step ties the files together: a later entry over the same clusters no longer counts as free.
 */
#include "dialog/exfat_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/classify.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "dialog/arguments.h"
#include "dialog/chain_modes.h"
#include "dialog/exfat_drive.h"
#include "dialog/folder_dialog.h"
#include "dialog/proof_lines.h"
#include "dialog/scan.h"
#include "dialog/tree_walk.h"
#include "exfat/cluster_chain.h"
#include "exfat/directory_listing.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "manual/boundary_view.h"
#include "recover/copy_out.h"
#include "volume/drive_context.h"
#include "volume/sector_io.h"
#include "volume/units.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {
namespace {

// The starting folder is depth 0, so folders down to depth 64 are read and none below them. The
// visited sets stop loops; this bounds the recursion where folders merely nest deeply.
constexpr int kMaxDepth = 64;

// Folds with the volume's own upcase table, one UTF-16 unit at a time. Both sides of a name
// comparison must pass through it, as neither wildcard_match nor == is given the table.
std::u16string upcased(const ExfatDrive& d, std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = d.volume.upcase.upcase(c);
  return out;
}

// "*.*" takes every name, dotted or not, as on FAT.
std::u16string name_pattern(const ExfatDrive& d, const std::u16string& name) {
  if (name.empty() || name == u"*.*") return u"*";
  return upcased(d, name);
}

// The pattern must come from name_pattern, already folded; here just the set's name is.
bool matches(const ExfatDrive& d, const std::u16string& pattern,
             const exfat::EntrySet& set) {
  return wildcard_match(pattern, upcased(d, set.name));
}

// The folder the argument names, from the root through live folders.
exfat::DirectoryListing open_folder(ExfatDrive& d,
                                    const std::vector<std::u16string>& parts,
                                    ShownPath& path) {
  // With no folder parts the root listing itself is the result.
  exfat::DirectoryListing listing = d.volume.root;
  path = ShownPath(drive_name(d.drive) + "\\");
  for (const std::u16string& part : parts) {
    const std::u16string wanted = upcased(d, part);
    const exfat::EntrySet* found = nullptr;
    for (const exfat::EntrySet& set : listing.sets) {
      if (!set.deleted && set.fault.ok() && set.is_directory() &&
          upcased(d, set.name) == wanted) {
        found = &set;
        break;
      }
    }
    if (found == nullptr) {
      console << "zelk: ";
      path.append_long_name(part).write_to_console();
      console << ": no such folder\n";
      throw ProgramExit{1};
    }
    path.append_long_name(found->name).append("\\");
    // found points into listing.sets, so the inner listing is read completely before it replaces
    // the outer one.
    exfat::DirectoryListing inner = exfat::list_directory(
        d.bytes, d.volume.boot, exfat::place_of(*found), &d.volume.upcase);
    listing = std::move(inner);
  }
  // A fault ends the run here just when nothing could be read. A listing with a fault and some
  // sets is still returned, since those sets may be recoverable.
  if (!listing.fault.ok() && listing.sets.empty()) {
    fail("zelk: " + exfat::message(listing.fault));
  }
  return listing;
}

// Whether the set's clusters are free: all of them when its chain is
// known, else its first.
bool clusters_free(const ExfatDrive& d, const exfat::EntrySet& set,
                   const exfat::DeletedChain& chain) {
  // A lost chain gives nothing but its first cluster to test. The range check comes first, so the
  // bitmap is not asked about a number outside the cluster heap.
  if (chain.state != exfat::ChainState::Lost) return chain.all_free;
  return d.volume.boot.valid_cluster(set.first_cluster) &&
         !d.volume.bitmap.allocated(set.first_cluster);
}


void note_damaged(const exfat::EntrySet& set) {
  console << "zelk: a deleted entry set is left out: "
          << exfat::message(set.fault).c_str() << "\n";
}

// A deleted folder is entered when its clusters are known and free.
bool enterable(ExfatDrive& d, const exfat::EntrySet& set) {
  if (!set.is_directory() || !set.fault.ok()) return false;
  if (!set.deleted) return true;
  const exfat::DeletedChain chain =
      exfat::deleted_chain(d.bytes, d.volume, set, false);
  // Without a known run of clusters there is no folder content to read, and if one of them is
  // allocated again it may hold another file's data instead of entries.
  return chain.state == exfat::ChainState::Contiguous && chain.all_free;
}

exfat::DirectoryListing list_of(ExfatDrive& d, const exfat::EntrySet& set) {
  return exfat::list_directory(d.bytes, d.volume.boot, exfat::place_of(set),
                               &d.volume.upcase);
}

// Works in two passes, so a folder's own lines stay together before those of its subfolders. The
// pattern selects the lines printed but not the folders entered: a match may lie below a folder
// whose name does not match.
void list_folder(ExfatDrive& d, Settings& settings,
                 const exfat::DirectoryListing& listing, const ShownPath& path,
                 const std::u16string& pattern, bool recursive,
                 std::unordered_set<uint32_t>& visited, int depth) {
  for (const exfat::EntrySet& set : listing.sets) {
    if (!set.deleted) continue;
    // Tested before the pattern, so a damaged set is reported whatever name was asked for.
    if (!set.fault.ok()) {
      note_damaged(set);
      continue;
    }
    if (!matches(d, pattern, set)) continue;
    const exfat::DeletedChain chain =
        exfat::deleted_chain(d.bytes, d.volume, set, false);
    print_entry(set, clusters_free(d, set, chain));
    if (recursive) {
      ShownPath line = path;
      line.append_long_name(set.name).write_to_console();
    }
    console << "\n";
    ++settings.match_count;
  }
  // Comes after the entries that could be read, as the fault may have cut the listing short.
  if (!listing.fault.ok()) console << "zelk: " << exfat::message(listing.fault).c_str() << "\n";
  if (!recursive || depth >= kMaxDepth) return;
  for (const exfat::EntrySet& set : listing.sets) {
    // enterable is tested first, so a folder it refuses does not mark its first cluster as
    // visited; another entry starting there can still be entered.
    if (!enterable(d, set) || !visited.insert(set.first_cluster).second) continue;
    ShownPath inner = path;
    inner.append_long_name(set.name).append("\\");
    list_folder(d, settings, list_of(d, set), inner, pattern, recursive,
                visited, depth + 1);
  }
}

// ---- recovery ----

[[noreturn]] void volume_changed() {
  // Reached from the comparison in apply_plan, which is finished before the first write; that is
  // what makes the message true.
  console << "zelk: the volume changed while the entry was open; nothing "
             "written\n";
  throw ProgramExit{1};
}

void flush(ExfatDrive& d, const char* operation) {
  const int code = d.drives.flush_all();
  if (code != kTransferOk) report_disk_error(operation, 0, code);
}

// The allocation first, then the set, then PercentInUse, each flushed:
// an interrupted write leaves clusters that no entry owns, never an entry
// over free clusters.
void apply_plan(ExfatDrive& d, const exfat::UndeletePlan& plan) {
  // The bytes under all three steps are read again and compared with what the plan was made from
  // before anything is written. A mismatch in the last step therefore still leaves the first
  // unwritten.
  for (const auto* step : {&plan.allocation, &plan.entries, &plan.percent}) {
    for (const exfat::Change& c : *step) {
      std::vector<uint8_t> now(c.before.size());
      if (!d.bytes.read_fresh(c.where, now.data(), now.size())) {
        fail("zelk: " + exfat::message(exfat::fault(exfat::Error::ReadFailed, c.where)));
      }
      if (now != c.before) volume_changed();
    }
  }
  // Lives until the function returns, so it spans the three steps and their flushes, while the
  // comparison above runs outside it.
  BreakHold hold;
  for (const exfat::Change& c : plan.allocation) d.bytes.write(c, "write bitmap");
  flush(d, "write bitmap");
  for (const exfat::Change& c : plan.entries) d.bytes.write(c, "write directory");
  flush(d, "write directory");
  for (const exfat::Change& c : plan.percent) d.bytes.write(c, "write boot sector");
  if (!plan.percent.empty()) flush(d, "write boot sector");
}

// Changes the bitmap in memory and not the drive, which matters for copies too: they leave the
// volume as it was, yet the next file must not be given the same clusters. Cluster 2 is bit 0, so
// cluster 13 is bit 11: byte 1, mask 0x08.
void mark_used(ExfatDrive& d, const std::vector<uint32_t>& clusters) {
  for (uint32_t c : clusters) {
    const uint32_t bit = c - 2;
    if (bit / 8 < d.volume.bitmap.bits_.size()) {
      d.volume.bitmap.bits_[bit / 8] |= static_cast<uint8_t>(1U << (bit % 8));
    }
  }
}


class ExfatScan {
 public:
  ExfatScan(ExfatDrive& d, Settings& settings, const std::u16string& pattern,
            const TreeOptions& options, BatchTally& tally, CopyOut* copy_out)
      : d_(d), settings_(settings), pattern_(pattern), options_(options),
        tally_(tally), copy_out_(copy_out) {}

  // Recovers the matching entries of this folder first and descends afterwards, because recovering
  // a folder entry is what makes it enterable. The listing is not const: restore clears the
  // deleted mark in it, and the second loop reads that mark.
  void walk(exfat::DirectoryListing& listing, const ShownPath& path,
            CopyFolder* folder, int depth) {
    // A run ended meanwhile removes the waiting files while their folder is
    // still open.
    struct Discard {
      CopyOutGroup& group;
      ~Discard() { group.discard(); }
    } discard{group_};
    for (size_t k = 0; k < listing.sets.size(); ++k) {
      exfat::EntrySet& set = listing.sets[k];
      // Damaged sets are passed over without a message here; list_folder is where they are
      // reported.
      if (!set.deleted || !set.fault.ok() || !matches(d_, pattern_, set)) continue;
      offer(listing, set, path, folder);
    }
    // Flushes the group before descending, so this folder's copies and lines are finished before a
    // subfolder adds its own.
    print_lines();
    const bool enter = options_.recursive && depth < kMaxDepth;
    for (const exfat::EntrySet& set : listing.sets) {
      // A deleted folder is entered once it was restored or copied out
      // (its clusters are taken now): left deleted, it holds nothing to
      // put back.
      const auto made = copied_folders_.find(set.where);
      const bool copied = made != copied_folders_.end();
      // A restored folder passes as a live one, its deleted mark being cleared. A copied one is
      // still deleted on the volume and is known by its place in copied_folders_.
      if (!set.is_directory() || !set.fault.ok() || (set.deleted && !copied)) continue;
      if (!enter || !visited_.insert(set.first_cluster).second) {
        // Copied, though not entered: nothing more goes into it.
        if (copied) {
          CopyFolder alone(made->second);
          LocalTime time;
          set_made_folder_time(alone, local_time(set.modified, time));
        }
        continue;
      }
      ShownPath inner = path;
      inner.append_long_name(set.name).append("\\");
      std::unique_ptr<CopyFolder> below;
      if (copy_out_ != nullptr) {
        // A live folder is made when the first file goes in.
        below = copied ? std::make_unique<CopyFolder>(made->second)
                       : std::make_unique<CopyFolder>(folder, utf16_to_utf8(set.name));
      }
      exfat::DirectoryListing inner_listing = list_of(d_, set);
      walk(inner_listing, inner, below.get(), depth + 1);
      // Its files are linked and its folders made by now: deepest first,
      // nothing changes its time again.
      if (below != nullptr) {
        LocalTime time;
        set_made_folder_time(*below, local_time(set.modified, time));
      }
    }
  }

 private:
  // The batch's copies of a folder wait in a group for one flush of the
  // lot; their lines, and the lines between them, wait with them. waits:
  // the line ends with the path the flush gives.
  void say(const ShownPath& path, const exfat::EntrySet& set,
           const std::string& what, const std::string& host_path = {},
           bool waits = false) {
    ShownPath line = path;
    line.append_long_name(set.name).append(": " + what);
    // Once a copy waits, later lines queue behind it even if they need no path, so a skipped entry
    // is not reported ahead of the file before it.
    if (waits || !group_.empty()) {
      waiting_.push_back({std::move(line), waits});
      if (group_.full()) print_lines();
      return;
    }
    write_line(line, host_path);
  }
  static void write_line(ShownPath line, const std::string& host_path) {
    // The host path is UTF-8, shown as the names are.
    std::u16string wide;
    if (!host_path.empty()) {
      if (utf8_to_utf16(host_path, wide)) {
        line.append_long_name(wide);
      } else {
        line.append(host_path);
      }
    }
    line.write_to_console();
    console << "\n";
  }
  void print_lines() {
    // Relies on the paths coming back in the order the copies were queued. With lines A (waits), B
    // (skipped) and C (waits), A takes paths[0], B takes none and C takes paths[1]. If there are
    // fewer paths than waiting lines, the rest are printed without one.
    const std::vector<std::string> paths = group_.flush();
    size_t k = 0;
    for (const auto& [line, waits] : waiting_) {
      write_line(line, waits && k < paths.size() ? paths[k++] : std::string());
    }
    waiting_.clear();
  }

  // An entry restored earlier in this listing counts as live here, so of two deleted entries with
  // the same name just the first can be put back.
  bool name_taken(const exfat::DirectoryListing& listing,
                  const exfat::EntrySet& set) const {
    const std::u16string wanted = upcased(d_, set.name);
    for (const exfat::EntrySet& other : listing.sets) {
      if (!other.deleted && other.fault.ok() && upcased(d_, other.name) == wanted) {
        return true;
      }
    }
    return false;
  }

  void offer(exfat::DirectoryListing& listing, exfat::EntrySet& set,
             const ShownPath& path, CopyFolder* folder) {
    const exfat::DeletedChain chain = exfat::deleted_chain(d_.bytes, d_.volume, set);
    // Reads the bitmap that mark_used updates, so an entry sharing clusters with one already
    // recovered drops out here, neither counted nor asked about.
    if (!clusters_free(d_, set, chain)) return;
    ++settings_.match_count;
    const bool batch = options_.all_mode != 0;
    if (batch) {
      ++tally_.found;
    } else {
      print_entry(set, true);
      highlight << "(y/n/q)? >";
      switch (ask_choice("ynq")) {
        case 'n':
          return;
        case 'q':
          throw ProgramExit{3};
        default:
          break;
      }
    }
    const char* reason = nullptr;
    // The copy keeps the state Lost even after a mode has filled in its clusters. restore depends
    // on that to tell a built chain from a contiguous one.
    exfat::DeletedChain built = chain;
    // The full length unless chain_by_mode settles on part of the file; restore and copy both take
    // the length from this member.
    length_ = set.data_length;
    // A name clash matters just when the entry goes back into its own folder.
    if (copy_out_ == nullptr && name_taken(listing, set)) {
      reason = "a file of this name exists";
    } else if (chain.state == exfat::ChainState::Lost) {
      // Must come before chain_by_mode, which narrows the length to 32 bits: a 5 GB file would
      // otherwise be chained as one of 1 GB.
      reason = beyond_the_modes(d_, set);
      if (reason == nullptr) {
        const Chained result = chain_by_mode(set, batch, built.clusters);
        if (result == Chained::Declined) return;
        if (result == Chained::Failed) reason = failure_;
      }
    }
    if (reason != nullptr) {
      if (batch) {
        ++tally_.skipped;
        say(path, set, std::string("skipped, ") + reason);
      } else {
        console.write_long_name(set.name);
        console << ": " << reason << "; not restored\n";
      }
      return;
    }
    std::string copied_to;
    if (copy_out_ != nullptr) {
      copied_to = copy(set, built, folder, batch ? &group_ : nullptr);
    } else {
      restore(listing, set, built);
    }
    mark_used(d_, built.clusters);
    if (batch) {
      ++tally_.recovered;
      if (copy_out_ != nullptr) {
        // An empty path means the copy waits in the group, and print_lines adds the path after the
        // flush.
        say(path, set, "done. copied to ", copied_to, copied_to.empty());
      } else {
        say(path, set, "done.");
      }
    } else if (copy_out_ != nullptr) {
      console << "done. copied to ";
      console.write_utf8_data(copied_to);
      console << "\n";
    } else {
      console << "done.\n";
    }
  }

  // Declined is the user's own No and passes without a message. Failed leaves its reason in
  // failure_ for offer to report.
  enum class Chained { Built, Declined, Failed };

  // The chain of a file whose FAT chain is gone, from a chaining mode over
  // the bitmap's free clusters: asked for as on FAT, or the batch's mode.
  Chained chain_by_mode(const exfat::EntrySet& set, bool batch,
                        std::vector<uint32_t>& clusters) {
    // Made at the first lost chain and kept for the later ones.
    if (modes_ == nullptr) modes_ = std::make_unique<ModeContext>(d_, settings_);
    RecoveryContext& context = modes_->context;
    // Cleared before and after chaining, so links drafted for one file cannot be taken for part of
    // the next.
    context.draft.clear();
    const auto size = static_cast<uint32_t>(set.data_length);
    const Cluster first = set.first_cluster;
    read_and_classify(context, first, size);
    char key = options_.all_mode;
    if (!batch) {
      show_cluster_head(context, size);
      say_format_seen(context, size);
      highlight << "--" << hex_field(first, cluster_digits(first)) << "H, 1st of "
                << number_field(file_cluster_count(context, size), 0)
                << (" clusters (" + chain_mode_prompt() + "/No/Quit)? >").c_str();
      key = ask_choice((chain_mode_keys() + "nq").c_str());
      if (key == 'n') return Chained::Declined;
      if (key == 'q') throw ProgramExit{0};
    }
    ProposedChain proposed;
    try {
      // What the mode says as it chains is told, as on FAT.
      proposed = run_chain_mode(*find_chain_mode(key), context, size, first);
    } catch (const ChainFailure& failure) {
      proposed = failed_chain(failure.reason);
    }
    context.draft.clear();
    if (!batch && proposed.failure == nullptr) {
      const std::string proof = proof_line(proposed);
      if (!proof.empty()) console << proof.c_str() << "\n";
    }
    if (proposed.failure != nullptr) {
      // With a user present the failure goes to fatal_error; a batch keeps the reason, so that
      // offer can count the file as skipped and go on.
      if (!batch) fatal_error(proposed.failure);
      failure_ = proposed.failure;
      return Chained::Failed;
    }
    // --all=f and --all=l write no file their check does not prove.
    if (batch && batch_refuses(key, proposed, refusal_)) {
      // failure_ is a bare pointer, so the text it points to lives in a member that outlasts this
      // call.
      failure_ = refusal_.c_str();
      return Chained::Failed;
    }
    length_ = set.data_length;
    // Nonzero when the mode chained just part of the file. With 4096-byte clusters, a 10000-byte
    // file needs 3; if 8192 bytes were chained and the user agrees, the length becomes 8192 and 2
    // clusters are right.
    if (proposed.chained_bytes != 0 && !batch) {
      highlight << "\ncreate half unremoved file? (Yes/No)>";
      if (ask_choice("yn") == 'n') return Chained::Declined;
      length_ = proposed.chained_bytes;
    }
    // Measured against length_, after any shortening above. A batch never shortens, so a partial
    // chain with too few clusters is refused here.
    if (proposed.clusters.size() !=
        file_cluster_count(context, static_cast<uint32_t>(length_))) {
      failure_ = "the chain does not fit the file's length";
      return Chained::Failed;
    }
    if (proposed.unproven != 0 && !batch) {
      highlight << "keep the file? (Yes/No)>";
      if (ask_choice("yn") == 'n') return Chained::Declined;
    }
    // The caller's vector is touched on success alone; a declined or failed chain leaves it as it
    // was.
    clusters.assign(proposed.clusters.begin(), proposed.clusters.end());
    return Chained::Built;
  }

  void restore(exfat::DirectoryListing& listing, exfat::EntrySet& set,
               const exfat::DeletedChain& chain) {
    std::string image;
    std::string why;
    if (!d_.drives.writable(d_.drive, image, why)) refuse_read_only_drive(d_.drives, d_.drive);
    exfat::UndeletePlan plan;
    // A chain the modes built is linked in the FAT, NoFatChain cleared.
    const bool contiguous = chain.state == exfat::ChainState::Contiguous ||
                            chain.state == exfat::ChainState::Empty;
    // The folder's own clusters go along because the set to be changed lies in them. A fault ends
    // the run before apply_plan is reached.
    const exfat::Fault f = exfat::plan_undelete(d_.bytes, d_.volume, listing.clusters,
                                                set, chain.clusters, contiguous, plan,
                                                length_);
    if (!f.ok()) fail("zelk: " + exfat::message(f));
    apply_plan(d_, plan);
    // Keeps the listing in step with the drive, for name_taken and for the descent in walk.
    set.deleted = false;
    if (!plan.percent.empty()) d_.volume.boot.percent_in_use = plan.percent.front().after[0];
  }

  // Returns the host path, or an empty one while the file waits in the group. For a folder it
  // makes just the folder and records it; walk fills it later.
  std::string copy(const exfat::EntrySet& set, const exfat::DeletedChain& chain,
                   CopyFolder* folder, CopyOutGroup* group) {
    const std::string name = safe_file_name(utf16_to_utf8(set.name));
    if (set.is_directory()) {
      const std::string made = make_new_folder(*copy_out_, folder, name);
      copied_folders_.emplace(set.where, made);
      return made;
    }
    // Half a file when the chain covers only part of it.
    exfat::EntrySet sized = set;
    sized.data_length = length_;
    // The valid part may not exceed the shortened length: 9000 valid bytes of 10000, cut to 8192,
    // become 8192 of 8192.
    sized.valid_data_length = std::min(set.valid_data_length, length_);
    LocalTime time;
    return write_new_file(*copy_out_, folder, name,
                          local_time(set.modified, time),
                          [&](const ByteSink& sink) {
                            copy_bytes(d_, sized, chain.clusters, sink);
                          },
                          group);
  }

  ExfatDrive& d_;
  Settings& settings_;
  std::u16string pattern_;
  const TreeOptions& options_;
  BatchTally& tally_;
  CopyOut* copy_out_;
  CopyOutGroup group_;
  // Lines held back with the group; true marks one that still needs a path from the flush.
  std::vector<std::pair<ShownPath, bool>> waiting_;
  std::unordered_set<uint32_t> visited_;
  // From an entry set's place on the volume to the host folder made for it.
  std::unordered_map<uint64_t, std::string> copied_folders_;
  std::unique_ptr<ModeContext> modes_;
  const char* failure_ = nullptr;
  std::string refusal_;  // failure_'s text when the batch refuses a chain
  uint64_t length_ = 0;  // the length the set is given: less for half a file
};

}  // namespace

// Gives -1 when the drive is unknown or not exFAT. Without a drive letter the current drive is
// meant.
int exfat_drive_of(const DriveMap& drives, const char* argument) {
  int drive = drives.current_drive();
  if (argument[0] != '\0' && argument[1] == ':') {
    // Clearing bit 0x20 folds the letter to upper case: 'c' (0x63) becomes 'C' (0x43), drive 2.
    drive = (argument[0] & ~0x20) - 'A';
  }
  const DriveParameters* params = drives.parameters(drive);
  return params != nullptr && params->exfat ? drive : -1;
}

// The argument must name an exFAT drive: the result of exfat_drive_of is used here without a test
// for -1. The same holds for exfat_scan.
void exfat_list(DriveMap& drives, Settings& settings, const char* argument,
                bool recursive) {
  const ArgumentForms forms = argument_forms(drives, settings, argument);
  ExfatDrive d(drives, exfat_drive_of(drives, argument));
  ShownPath path;
  const exfat::DirectoryListing listing = open_folder(d, forms.long_directories, path);
  std::unordered_set<uint32_t> visited;
  list_folder(d, settings, listing, path, name_pattern(d, forms.long_name),
              recursive, visited, 0);
}

void exfat_scan(DriveMap& drives, Settings& settings, const char* argument,
                const TreeOptions& options, BatchTally& tally,
                CopyOut* copy_out) {
  const ArgumentForms forms = argument_forms(drives, settings, argument);
  const int drive = exfat_drive_of(drives, argument);
  // Restoring writes to the volume, so a read-only drive is refused before it is opened. Copying
  // out just reads it and skips this.
  if (copy_out == nullptr) refuse_read_only_drive(drives, drive);
  ExfatDrive d(drives, drive);
  ShownPath path;
  exfat::DirectoryListing listing = open_folder(d, forms.long_directories, path);
  ExfatScan scan(d, settings, name_pattern(d, forms.long_name), options, tally,
                 copy_out);
  // When restoring, the "." is a mere placeholder: walk then gets a null folder.
  CopyFolder root(copy_out != nullptr ? copy_out->directory : std::string("."));
  scan.walk(listing, path, copy_out != nullptr ? &root : nullptr, 0);
}

}  // namespace zelk
