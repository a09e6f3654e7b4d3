/*
 * Opens a mapped drive into a DriveContext and answers questions about its clusters. open_drive
 * checks the geometry, copies it into a FatLayout and builds the FAT table on top of the drive's
 * sector access; the other calls rely on that having succeeded. Cluster state has three layers:
 * the FAT image, the draft of proposed links read over it, and two ClusterSets of reserved
 * clusters that outrank both when a free cluster is sought. Setup failures go to fail_volume
 * instead of coming back as error codes.
 */
#include "volume/drive_context.h"

#include <algorithm>
#include <new>
#include <string>

#include "volume/sector_io.h"
#include "volume/volume_status.h"

namespace zelk {

int DriveSectors::read(Sector first, uint32_t count, uint8_t* buffer) {
  return drives_.read(drive_, buffer, first, count);
}

int DriveSectors::write(Sector first, uint32_t count, const uint8_t* buffer) {
  return drives_.write(drive_, buffer, first, count);
}

int DriveSectors::read_fresh(Sector first, uint32_t count, uint8_t* buffer) {
  return drives_.read_fresh(drive_, buffer, first, count);
}

int DriveSectors::flush() { return drives_.flush_all(); }

namespace {

// The first run that begins above n.
template <typename Runs>
auto run_after(Runs& runs, Cluster n) {
  // Since runs are sorted and disjoint, the run just before the result is the only one that can
  // hold n. With runs 2-4 and 8-9, n = 4 yields 8-9, and n = 8 yields the end.
  return std::upper_bound(runs.begin(), runs.end(), n,
                          [](Cluster v, const auto& run) { return v < run.first; });
}

}  // namespace

// Keeps the runs sorted and never touching, which both lookups depend on. A member already present
// changes nothing.
void ClusterSet::insert(Cluster n) {
  auto next = run_after(runs_, n);
  if (next != runs_.begin()) {
    auto before = next - 1;
    if (n <= before->last) return;
    if (n == before->last + 1) {
      before->last = n;
      // n may close a gap of one: adding 5 to 2-4 and 6-9 must leave the single run 2-9, not two
      // touching runs.
      if (next != runs_.end() && next->first == n + 1) {
        before->last = next->last;
        runs_.erase(next);
      }
      return;
    }
  }
  if (next != runs_.end() && next->first == n + 1) {
    next->first = n;
    return;
  }
  runs_.insert(next, Run{n, n});
}

bool ClusterSet::contains(Cluster n) const {
  auto next = run_after(runs_, n);
  return next != runs_.begin() && n <= (next - 1)->last;
}

// With runs 5-7 and 20-22, asking for 10 returns false and the range 8 to 19; asking for 6 returns
// true and 5 to 7.
bool ClusterSet::contains(Cluster n, Cluster& same_first,
                          Cluster& same_last) const {
  auto next = run_after(runs_, n);
  if (next != runs_.begin() && n <= (next - 1)->last) {
    same_first = (next - 1)->first;
    same_last = (next - 1)->last;
    return true;
  }
  // n lies in the gap after the run before it (if any).
  same_first = next == runs_.begin() ? 0 : (next - 1)->last + 1;
  same_last = next == runs_.end() ? UINT32_MAX : next->first - 1;
  return false;
}

namespace {

bool read_only_drive(DriveMap& drives, int drive) {
  std::string image;
  std::string reason;
  return !drives.writable(drive, image, reason);
}

}  // namespace

const DriveParameters& find_drive_parameters(DriveMap& drives, int drive) {
  // Without images no drive is found; the first lookup also says how to
  // name one.
  const bool hint = drives.first_lookup_without_images();
  const DriveParameters* p = drives.parameters(drive);
  if (p != nullptr) return *p;
  // The message names the drives there are, and where they come from.
  fail_volume(VolumeProblem::kNoDrive, 0, hint ? 1 : 0, 0,
              drives.drive_origins());
}

void open_drive(DriveContext& context, DriveMap& drives, int drive) {
  context.drives = &drives;
  context.drive = static_cast<int16_t>(drive);
  const DriveParameters& params = find_drive_parameters(drives, drive);
  if (params.exfat) {
    fail_volume(VolumeProblem::kExfatDrive, 0, static_cast<uint64_t>(drive));
  }
  context.params = &params;

  // The mask is sectors per cluster less one: mask 7 with 512-byte sectors gives 8 * 512 = 4096.
  uint32_t cluster_bytes = (static_cast<uint32_t>(params.cluster_mask) + 1) *
                           params.bytes_per_sector;
  if (cluster_bytes == 0 || cluster_bytes > 65536) {
    fail_volume(VolumeProblem::kClusterSize, 0, cluster_bytes);
  }
  context.cluster_bytes = cluster_bytes;
  context.root_entries = params.root_entries;

  FatLayout layout;
  layout.type = fat_type(params);
  layout.mirrored = params.fat_mirrored;
  layout.read_only = read_only_drive(drives, drive);
  layout.active_copy = params.active_fat;
  layout.bytes_per_sector = params.bytes_per_sector;
  layout.first_sector = params.reserved_sectors;
  layout.sectors_per_fat = params.sectors_per_fat;
  layout.copies = params.fat_count;
  layout.highest_cluster = params.highest_cluster_number;
  // The FAT table is built on this object, so it has to exist first; close_drive releases the two
  // in the opposite order.
  context.sectors = std::make_unique<DriveSectors>(drives, drive);
  context.fat = std::make_unique<FatTable>(*context.sectors, layout);
  // The first page now, so that an unreadable FAT ends the program before
  // anything else is read.
  context.fat->get(0);
  context.directory_cluster.clear();
  context.live_cluster.clear();
  context.window = std::make_unique<ClusterWindow>();
}

void open_drive_with_buffers(RecoveryContext& context, DriveMap& drives,
                             int drive) {
  open_drive(context, drives, drive);
  context.view_column = 0;
  context.view_lead_byte = 0;
  // Sized by cluster_bytes, which open_drive has just set.
  context.current_buffer = far_alloc_or_exit(context.cluster_bytes);
  context.previous_buffer = far_alloc_or_exit(context.cluster_bytes);
}

void close_drive(DriveContext& context) {
  context.fat.reset();
  context.sectors.reset();
  context.directory_cluster.clear();
  context.live_cluster.clear();
  context.draft.clear();
  context.window.reset();
  context.params = nullptr;
}

void close_drive(RecoveryContext& context) {
  context.current_buffer.reset();
  context.previous_buffer.reset();
  // The cast picks the base overload; without it this function would call itself forever.
  close_drive(static_cast<DriveContext&>(context));
}

FatType fat_type(const DriveContext& context) { return context.fat->type(); }

Cluster get_fat_entry(const DriveContext& context, Cluster n) {
  if (context.fat == nullptr) return kEndOfChain;
  // A drafted value hides the table's, even when it is kFreeCluster.
  if (const std::optional<Cluster> drafted = context.draft.find(n)) {
    return *drafted;
  }
  return context.fat->get(n);
}

// Links outside the volume's range are dropped silently. Without a FAT table, the range comes from
// the drive parameters.
void propose_link(DriveContext& context, Cluster n, Cluster value) {
  // As the table itself: an entry beyond it is never written.
  if (context.free_clusters != nullptr) {
    if (n >= 2 && n <= highest_cluster_number(context)) context.draft.link(n, value);
  } else if (context.fat != nullptr && context.fat->holds(n)) {
    context.draft.link(n, value);
  }
}

// Bypasses the draft, so a link drafted for n still wins in get_fat_entry.
void set_fat_entry(DriveContext& context, Cluster n, Cluster value) {
  if (context.fat != nullptr) context.fat->set(n, value);
}

void discard_fat_changes(DriveContext& context) {
  if (context.fat != nullptr) context.fat->discard();
}

Cluster highest_cluster_number(const DriveContext& context) {
  return context.params->highest_cluster_number;
}

uint32_t file_cluster_count(const DriveContext& context, uint32_t size) {
  if (size == 0 || context.cluster_bytes == 0) return 1;
  // Subtracting before dividing rounds up without overflowing near 4 GiB. With 4096-byte clusters,
  // 4096 gives 1 and 4097 gives 2.
  return (size - 1) / context.cluster_bytes + 1;
}

uint32_t sectors_per_cluster(const DriveContext& context) {
  return static_cast<uint32_t>(context.params->cluster_mask) + 1;
}

bool is_directory_cluster(const DriveContext& context, Cluster n) {
  return context.directory_cluster.contains(n);
}

bool is_reserved_cluster(const DriveContext& context, Cluster n) {
  return context.directory_cluster.contains(n) ||
         context.live_cluster.contains(n);
}

// The bitmap knows nothing of drafted links, so that branch asks the draft itself; the FAT branch
// sees them through get_fat_entry. Reserved clusters are refused even where the FAT reads free.
bool cluster_is_free(const DriveContext& context, Cluster n) {
  if (context.free_clusters != nullptr) {
    return n >= 2 && n <= highest_cluster_number(context) &&
           context.free_clusters->free(n) && !drafted_in_use(context, n) &&
           !is_reserved_cluster(context, n);
  }
  return n >= 2 && n <= highest_cluster_number(context) &&
         get_fat_entry(context, n) == kFreeCluster &&
         !is_reserved_cluster(context, n);
}

std::unique_ptr<uint8_t[]> far_alloc_or_exit(uint32_t size) {
  std::unique_ptr<uint8_t[]> block;
  if (!platform().refuse_allocation(size)) {
    // The nothrow form returns null instead of throwing, so a refused and a failed allocation
    // reach the same message. The bytes are left uninitialised.
    block.reset(new (std::nothrow) uint8_t[size]);
  }
  if (block != nullptr) return block;
  uintptr_t probe = platform().allocation_probe();
  fail_volume(VolumeProblem::kNoMemory, 0, size, probe);
}

}  // namespace zelk
