/*
 * Serves an exFAT volume's live tree, and beside it the deleted entries that can still be shown,
 * as read-only nodes. Building opens the volume, then walks the directories from the root, filling
 * the node table, the list of reserved folder clusters and the index text; the node table does not
 * change afterwards. A file's cluster chain is worked out when first asked for and kept in a slot
 * per node, which reads, image pieces and attributes share. Those paths reach the volume under the
 * mutex passed in, while lookups, stat and child lists use the node table without it.
 */
#include "view/exfat_view.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "console/utf16_text.h"
#include "exfat/cluster_chain.h"
#include "exfat/directory_listing.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "os/platform.h"
#include "os/program_exit.h"
#include "recover/copy_out.h"
#include "volume/drive_context.h"
#include "view/view_nodes.h"
#include "volume/exfat_drive_access.h"

namespace zelk {

namespace {

// Fields out of range give a default MountedStat instead of a date normalised into another one.
// The seconds come in two parts: the low five bits count steps of two, and ten_ms adds 0 to 199
// hundredths. With 14 in the low bits and ten_ms 150, that is 28 + 1 = 29 seconds and 500,000,000
// nanoseconds.
MountedStat time_of(const exfat::Timestamp& t) {
  MountedStat s;
  const int seconds = static_cast<int>(t.raw & 0x1F) * 2;
  if (t.month() < 1 || t.month() > 12 || t.day() < 1 || t.hour() > 23 ||
      t.minute() > 59 || seconds > 58 || t.ten_ms > 199) {
    return s;
  }
  struct tm fields {};
  fields.tm_year = t.year() - 1900;
  fields.tm_mon = t.month() - 1;
  fields.tm_mday = t.day();
  fields.tm_hour = t.hour();
  fields.tm_min = t.minute();
  fields.tm_sec = seconds + t.ten_ms / 100;
  s.nanoseconds = static_cast<uint32_t>(t.ten_ms % 100) * 10000000u;
  // A stamp of 10:00 with an offset of +540 minutes becomes 01:00 UTC. Without an offset the
  // fields stay as the writer's local time and utc is left unset.
  if (t.has_utc_offset()) {
    // The fields are the writer's local time: UTC is that less its offset.
    const time_t utc = ::timegm(&fields) - time_t{t.utc_offset_minutes()} * 60;
    if (::gmtime_r(&utc, &fields) == nullptr) return MountedStat{};
    s.utc = true;
  }
  set_mounted_fields(s, fields);
  return s;
}

}  // namespace

// What the view reads the volume through, and the context the chaining
// modes run in over the bitmap: every link in the draft, none in the FAT.
struct ExfatView::Drive {
  // Members are built in the order they are declared, so volume must stay above free, which is
  // constructed from its bitmap. The volume is read only in open.
  Drive(DriveMap& map, int letter)
      : drives(map), drive(letter), bytes(map, letter), free(volume.bitmap) {}

  // Must succeed before anything else here is used: params and modes_fit come from the boot region
  // it reads. Drive 0 is named "A" in the error.
  bool open(std::string& error) {
    const exfat::Fault f = exfat::open_volume(bytes, volume);
    if (!f.ok()) {
      error = std::string("zelk: ") + static_cast<char>('A' + drive) + ": " +
              exfat::message(f);
      return false;
    }
    params = exfat_drive_parameters(volume.boot, drive);
    modes_fit = zelk::modes_fit(volume.boot);
    return true;
  }

  // Made at the first deleted file that needs the modes.
  RecoveryContext& modes() {
    if (context == nullptr) {
      context = std::make_unique<RecoveryContext>();
      open_exfat_mode_context(*context, drives, drive, params, free,
                              static_cast<uint32_t>(volume.boot.cluster_bytes()));
      // Copied once, when the context is made, so reserved has to be complete by then. It is,
      // because the build asks for no chain.
      for (uint32_t c : reserved) context->directory_cluster.insert(c);
    }
    return *context;
  }

  DriveMap& drives;
  int drive;
  DriveBytes bytes;
  exfat::Volume volume;
  BitmapFreeClusters free;
  DriveParameters params;
  bool modes_fit = false;
  // Clusters of the deleted folders the view entered: free in the bitmap,
  // but no proposal may take them.
  std::vector<uint32_t> reserved;
  std::unique_ptr<RecoveryContext> context;
};

ExfatView::ExfatView(std::mutex& lock, time_t image_time)
    : lock_(lock), image_time_(image_time) {}
// Defaulted here and not in the header, because destroying the unique_ptr to Drive needs the
// complete type.
ExfatView::~ExfatView() = default;

// The walk that fills the tree, one directory listing at a time.
class ExfatViewBuilder {
 public:
  // Binds to *view.drive_, so the drive must be made and opened before the builder.
  ExfatViewBuilder(ExfatView& view, const ViewLimits& limits)
      : view_(view), d_(*view.drive_), limits_(limits),
        nodes_(view.nodes_, limits.max_nodes) {}

  void build() {
    const auto [index, file] = nodes_.add_root_and_index();
    // The root counts as visited from the start, so a folder entry that points back at it is not
    // walked again.
    visited_.insert(d_.volume.boot.root_cluster);
    walk(kRootNode, d_.volume.root, 0);
    // Two deleted folder sets can name the same free clusters, so repeats are dropped once the
    // walk is over.
    std::sort(d_.reserved.begin(), d_.reserved.end());
    d_.reserved.erase(std::unique(d_.reserved.begin(), d_.reserved.end()),
                      d_.reserved.end());
    // Equal ids mean the tree had no room for the index file, so there is no node to carry the
    // text's size.
    if (file != index) {
      view_.index_text_ = view_index_text(view_.nodes_);
      view_.nodes_[file].size = view_.index_text_.size();
      view_.nodes_[file].valid_size = view_.nodes_[file].size;
    }
    // One empty slot per node, made after the walk has settled the count; chain_unlocked indexes
    // it by node id and never grows it, so references into it stay valid.
    view_.chains_.resize(view_.nodes_.size());
  }

 private:
  struct Below {
    NodeId node;
    exfat::DirectoryPlace place;
  };

  void say_unreadable(NodeId folder, const std::string& why) {
    platform().error_message("zelk: " + view_path(view_.nodes_, folder) + ": " +
                             why + "\n");
  }

  // Whether a deleted set is shown, and for a folder where its entries
  // are: only where its clusters are known and free.
  bool shown(const exfat::EntrySet& set, exfat::DirectoryPlace& place) {
    if (set.is_directory()) {
      const exfat::DeletedChain chain =
          exfat::deleted_chain(d_.bytes, d_.volume, set, true);
      if ((chain.state != exfat::ChainState::Contiguous &&
           chain.state != exfat::ChainState::FatChain) ||
          !chain.all_free) {
        return false;
      }
      place = exfat::place_of(set);
      // Reserving is a side effect of accepting the folder: its clusters are free in the bitmap,
      // and a file chain proposed later could otherwise run through them.
      d_.reserved.insert(d_.reserved.end(), chain.clusters.begin(),
                         chain.clusters.end());
      return true;
    }
    // A file's chain waits for its first read. An empty file owns no
    // cluster; a set with a length and no first cluster has nothing to read.
    if (set.data_length == 0 || set.first_cluster == 0) return set.data_length == 0;
    // A first cluster in use holds another file now.
    return d_.volume.boot.valid_cluster(set.first_cluster) &&
           !d_.volume.bitmap.allocated(set.first_cluster);
  }

  // Adds the whole listing to the folder first and descends afterwards. At the depth limit a
  // folder's own entries are still added, but its subfolders stay empty.
  void walk(NodeId folder, const exfat::DirectoryListing& listing, int depth) {
    if (!listing.fault.ok()) {
      // What was read before the fault is still shown.
      say_unreadable(folder, exfat::message(listing.fault));
      if (listing.sets.empty()) {
        view_.nodes_[folder].unreadable = true;
        return;
      }
    }
    // Subfolders wait here until the listing is done, because the node adder keeps the names of
    // one folder at a time and would rebuild them after each descent.
    std::vector<Below> below;
    // Live names first, so that a deleted set never takes a live one's.
    for (int pass = 0; pass < 2; ++pass) {
      for (const exfat::EntrySet& set : listing.sets) {
        // Pass 0 takes the live sets and pass 1 the deleted ones; a set with a fault is skipped in
        // both.
        if (set.deleted != (pass == 1) || !set.fault.ok()) continue;
        exfat::DirectoryPlace place = exfat::place_of(set);
        if (set.deleted && !shown(set, place)) continue;
        const bool is_folder = set.is_directory();
        const NodeId id = nodes_.add(folder, safe_file_name(utf16_to_utf8(set.name)),
                                     view_kind(set.deleted, is_folder));
        if (id == folder) return;  // the tree is full
        // Taken after the add and not kept past this turn, since the next add may move the
        // vector's storage.
        ExfatViewNode& node = view_.nodes_[id];
        if (!is_folder) {
          node.size = set.data_length;
          // Capped so that reads bounded by valid_size never pass the file's end: a valid length
          // of 5000 on a file of 4096 bytes becomes 4096.
          node.valid_size = std::min(set.valid_data_length, set.data_length);
        }
        node.modified = set.modified;
        node.first_cluster = set.first_cluster;
        node.no_fat_chain = set.no_fat_chain();
        if (is_folder) below.push_back({id, place});
      }
    }
    if (depth >= limits_.max_depth) return;
    for (const Below& sub : below) {
      // A folder starting at a cluster already walked stays empty, which ends loops in a damaged
      // tree.
      if (!visited_.insert(sub.place.first_cluster).second) continue;
      const exfat::DirectoryListing inner = exfat::list_directory(
          d_.bytes, d_.volume.boot, sub.place, &d_.volume.upcase);
      walk(sub.node, inner, depth + 1);
    }
  }

  ExfatView& view_;
  ExfatView::Drive& d_;
  ViewLimits limits_;
  ViewNodeAdder<ExfatViewNode> nodes_;
  std::unordered_set<uint32_t> visited_;
};

// The constructor is private, hence the plain new. When open fails the half-made view is destroyed
// and error holds the reason.
std::unique_ptr<ExfatView> ExfatView::build(DriveMap& drives, int drive,
                                            std::mutex& lock, time_t image_time,
                                            std::string& error,
                                            const ViewLimits& limits) {
  std::unique_ptr<ExfatView> view(new ExfatView(lock, image_time));
  view->drive_ = std::make_unique<Drive>(drives, drive);
  if (!view->drive_->open(error)) return nullptr;
  ExfatViewBuilder(*view, limits).build();
  return view;
}

std::optional<NodeId> ExfatView::find(std::string_view path) const {
  return find_view_node(nodes_, path);
}

// Tries the clusters the volume itself still tells, then the modes. The limits of the modes are
// tested only after that, so a file whose own clusters are known and free is served whatever its
// size.
ChainProposal ExfatView::deleted_file_chain(const ExfatViewNode& node) {
  Drive& d = *drive_;
  exfat::EntrySet set;
  set.first_cluster = node.first_cluster;
  set.data_length = node.size;
  // Bit 1 of the exFAT stream flags is NoFatChain, so 2 restores what the node kept of its entry.
  set.stream_flags = node.no_fat_chain ? 2 : 0;
  exfat::DeletedChain known = exfat::deleted_chain(d.bytes, d.volume, set);
  if (known.state == exfat::ChainState::Empty) return {{}, "empty"};
  if (known.all_free && known.state == exfat::ChainState::Contiguous) {
    return {std::move(known.clusters), "contiguous"};
  }
  if (known.all_free && known.state == exfat::ChainState::FatChain) {
    return {std::move(known.clusters), "its FAT chain, whole and free"};
  }
  if (!d.modes_fit) {
    return {{}, "not proven: the chaining modes take clusters of up to 256 "
                "sectors"};
  }
  // Guards the cast below: 5,368,709,120 bytes would be cut to 1,073,741,824.
  if (node.size > UINT32_MAX) {
    return {{}, "not proven: the chaining modes take files of up to 4 GB"};
  }
  try {
    return propose_deleted_chain(d.modes(), node.first_cluster,
                                 static_cast<uint32_t>(node.size));
  } catch (const ProgramExit&) {
    return {{}, "not proven: the volume cannot be read"};
  }
}

// The caller holds lock_. Folders, the index file and empty live files get an empty proposal,
// which is kept like any other.
const ChainProposal& ExfatView::chain_unlocked(NodeId file) {
  std::optional<ChainProposal>& kept = chains_[file];
  if (kept) return *kept;
  const ExfatViewNode& node = nodes_[file];
  ChainProposal proposal;
  if (node.kind == ViewKind::kDeletedFile) {
    proposal = deleted_file_chain(node);
  } else if (node.kind == ViewKind::kLiveFile && node.size != 0) {
    const exfat::BootRegion& boot = drive_->volume.boot;
    // A chain cut short still reads up to where it ends.
    (void)exfat::cluster_chain(drive_->bytes, boot, node.first_cluster,
                               node.no_fat_chain, node.size, boot.cluster_count,
                               proposal.clusters);
  }
  kept = std::move(proposal);
  return *kept;
}

// Not for callers that already hold lock_, as std::mutex cannot be taken twice by one thread; they
// use chain_unlocked. The reference may outlive the lock because a filled slot is not changed
// again.
const ChainProposal& ExfatView::chain(NodeId file) {
  const std::lock_guard<std::mutex> hold(lock_);
  return chain_unlocked(file);
}

// The caller holds lock_. With 4096-byte clusters and the chain 10, 11, 20, a read of 10000 bytes
// from offset 1000 of a 12288-byte file, all of it valid, takes 7192 bytes from clusters 10 and 11
// in one go, then 2808 from cluster 20.
int64_t ExfatView::read_unlocked(NodeId file, uint64_t offset, uint32_t length,
                                 uint8_t* buffer) {
  const ExfatViewNode& node = nodes_[file];
  // Also cuts length at the file's end, which the loop below relies on.
  if (const std::optional<int64_t> answer =
          read_without_clusters(node, index_text_, offset, length, buffer)) {
    return *answer;
  }
  const std::vector<Cluster>& clusters = chain_unlocked(file).clusters;
  const exfat::BootRegion& boot = drive_->volume.boot;
  const uint64_t cluster_bytes = boot.cluster_bytes();
  uint32_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    // Tested before the chain's end, so the zero tail needs no clusters.
    if (at >= node.valid_size) {
      // Past ValidDataLength a driver reads zeros.
      std::memset(buffer + done, 0, length - done);
      return length;
    }
    const uint64_t k = at / cluster_bytes;
    // A chain that ends too early fails the whole call, even if earlier parts were already copied
    // into buffer.
    if (k >= clusters.size()) return -1;
    // Clusters that follow one another on the disk go in one read.
    uint64_t run = 1;
    // The run is measured from the cluster's start, so a read beginning inside a cluster may need
    // one more turn: 4096 bytes from offset 1000 go as 3096 and then 1000.
    while (k + run < clusters.size() && clusters[k + run] == clusters[k] + run &&
           run * cluster_bytes < length - done) {
      ++run;
    }
    const uint64_t within = at % cluster_bytes;
    const uint64_t part = std::min<uint64_t>(
        {run * cluster_bytes - within, length - done, node.valid_size - at});
    if (!drive_->bytes.read(boot.cluster_offset(clusters[k]) + within,
                            buffer + done, static_cast<size_t>(part))) {
      return -1;
    }
    done += static_cast<uint32_t>(part);
  }
  return done;
}

std::optional<uint64_t> ExfatView::lookup(std::string_view path) {
  return find(path);
}

MountedStat ExfatView::stat(uint64_t id) {
  const ExfatViewNode& node = nodes_[id];
  const bool own_entry = id != kRootNode && node.kind != ViewKind::kIndexFolder &&
                         node.kind != ViewKind::kIndexFile;
  MountedStat s;
  if (own_entry) {
    s = time_of(node.modified);
  } else {
    // The root and the index have no entry: the image's time.
    s = mounted_time(image_time_, true);
  }
  s.folder = node.is_folder();
  s.unreadable = node.unreadable;
  s.size = node.size;
  return s;
}

std::vector<uint64_t> ExfatView::children(uint64_t id) {
  const auto& c = nodes_[id].children;
  return {c.begin(), c.end()};
}

const std::string& ExfatView::name(uint64_t id) { return nodes_[id].name; }

int64_t ExfatView::read(uint64_t id, uint64_t offset, uint32_t length,
                        uint8_t* buffer) {
  const std::lock_guard<std::mutex> hold(lock_);
  return read_unlocked(static_cast<NodeId>(id), offset, length, buffer);
}

// Takes the lock because finding the pieces may compute the chain.
bool ExfatView::pieces(uint64_t id, uint64_t offset, uint32_t length,
                       std::vector<MountedPiece>& out) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto file = static_cast<NodeId>(id);
  const ExfatViewNode& node = nodes_[file];
  const exfat::BootRegion& boot = drive_->volume.boot;
  const uint64_t sector = drive_->bytes.sector_bytes();
  // The zeros past ValidDataLength lie nowhere in the image.
  return view_pieces(
      node, node.valid_size, offset, length, boot.cluster_bytes(),
      [&]() -> const std::vector<Cluster>& { return chain_unlocked(file).clusters; },
      [&](Cluster first, uint64_t, uint64_t skip, uint64_t bytes, int& fd,
          uint64_t& at) {
        // locate_read works in whole sectors, so the byte range is widened to the sectors it
        // touches and the start inside the first is added back. With 512-byte sectors, 100 bytes
        // at byte 1000 touch sectors 1 and 2, and 488 is added to at. bytes is at least 1 here, so
        // the subtraction cannot wrap.
        const uint64_t byte = boot.cluster_offset(first) + skip;
        const uint64_t first_sector = byte / sector;
        const uint64_t sectors = (byte + bytes - 1) / sector - first_sector + 1;
        if (sectors > UINT32_MAX ||
            !drive_->drives.locate_read(drive_->drive, first_sector,
                                        static_cast<uint32_t>(sectors), fd, at)) {
          return false;
        }
        at += byte % sector;
        return true;
      },
      out);
}

std::vector<std::string> ExfatView::attribute_names(uint64_t id) {
  return view_attribute_names(nodes_[id].kind);
}

// Calls chain, which locks for itself, so lock_ must not be held here. The chain is computed only
// for a known name on a deleted file.
std::optional<std::string> ExfatView::attribute(uint64_t id,
                                                std::string_view name) {
  const auto file = static_cast<NodeId>(id);
  return view_attribute(nodes_[file].kind, name,
                        [&]() -> const ChainProposal& { return chain(file); });
}

// Counts the clusters alone, without the boot region and the FAT in front of them.
uint64_t ExfatView::volume_bytes() {
  return drive_->volume.boot.cluster_bytes() * drive_->volume.boot.cluster_count;
}

// Capped at 1 MiB: clusters of 128 KiB are reported as they are, clusters of 32 MiB as 1,048,576
// bytes.
uint32_t ExfatView::block_bytes() {
  return static_cast<uint32_t>(
      std::min<uint64_t>(drive_->volume.boot.cluster_bytes(), 1u << 20));
}

}  // namespace zelk
