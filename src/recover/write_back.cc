#include "recover/write_back.h"

#include <algorithm>
#include <cstring>

#include "os/byte_order.h"
#include "volume/sector_io.h"
#include "os/platform.h"

namespace zelk {

namespace {

// A long name takes at most 20 slots before its short entry.
constexpr uint32_t kSlotsBefore = 20;

uint32_t sector_bytes(const DriveContext& context) {
  return context.params->bytes_per_sector;
}

// The snapshot's sectors whose bytes in the list differ from it.
std::vector<uint32_t> changed_directory_sectors(const DriveContext& context,
                                                const DirectoryList& list,
                                                const OfferSnapshot& snapshot) {
  std::vector<uint32_t> changed;
  const uint32_t bps = sector_bytes(context);
  const uint32_t count = static_cast<uint32_t>(snapshot.bytes.size() / bps);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* now =
        list.entries.get() + size_t{snapshot.first_sector + k} * bps;
    if (std::memcmp(now, snapshot.bytes.data() + size_t{k} * bps, bps) != 0) {
      changed.push_back(snapshot.first_sector + k);
    }
  }
  return changed;
}

// FSInfo keeps a count of free clusters that fsck and other systems trust:
// it is lowered by the clusters the recovery took, or left unknown.
void update_fsinfo(const DriveContext& context, int64_t taken) {
  const DriveParameters& p = *context.params;
  if (!is_fat32(p) || p.fsinfo_sector == 0 || taken == 0) return;
  std::vector<uint8_t> sector(p.bytes_per_sector);
  int code = context.drives->read_fresh(context.drive, sector.data(),
                                            p.fsinfo_sector, 1);
  if (code != kTransferOk) report_disk_error("read fsinfo", 0, code);
  if (load_le32(sector.data()) != 0x41615252 ||
      load_le32(sector.data() + 484) != 0x61417272) {
    return;
  }
  const uint32_t count = load_le32(sector.data() + 488);
  if (count == 0xFFFFFFFF) return;
  const int64_t now = int64_t{count} - taken;
  const uint32_t value =
      count > p.highest_cluster_number - 1 || now < 0 ||
              now > int64_t{p.highest_cluster_number} - 1
          ? 0xFFFFFFFF
          : static_cast<uint32_t>(now);
  store_le32(sector.data() + 488, value);
  code = context.drives->write(context.drive, sector.data(),
                                   p.fsinfo_sector, 1);
  if (code != kTransferOk) report_disk_error("write fsinfo", 0, code);
}

[[noreturn]] void volume_changed() {
  fail_volume(VolumeProblem::kVolumeChanged);
}

void flush(const DriveContext& context, const char* operation) {
  int code = context.drives->flush_all();
  if (code != kTransferOk) report_disk_error(operation, 0, code);
}

void flush_directory(const DriveContext& context, const DirectoryList& list) {
  if (list.first_cluster == 0) {
    flush(context, "write root");
    return;
  }
  int result = context.drives->flush_all();
  if (result != kTransferOk) {
    report_disk_error("write cluster ", list.first_cluster, result);
  }
}

// The entry's sector (the last: slots precede their entry) goes first and
// each is flushed before the next, so that a kill between them leaves a
// live entry short of some of its long name, never live slots that no
// entry follows.
void write_directory_sectors(const DriveContext& context,
                             const DirectoryList& list,
                             const std::vector<uint32_t>& sectors) {
  for (auto k = sectors.rbegin(); k != sectors.rend(); ++k) {
    write_directory_sector(context, list, *k);
    flush_directory(context, list);
  }
}

}  // namespace

OfferSnapshot take_offer_snapshot(const DriveContext& context,
                                  const DirectoryList& list, uint32_t entry) {
  OfferSnapshot snapshot;
  const uint32_t bps = sector_bytes(context);
  const uint32_t first_entry = entry > kSlotsBefore ? entry - kSlotsBefore : 0;
  const uint32_t first = first_entry * kDirEntryBytes / bps;
  const uint32_t last = std::min(
      (entry * kDirEntryBytes) / bps, directory_sector_count(context, list) - 1);
  snapshot.first_sector = first;
  snapshot.bytes.assign(list.entries.get() + size_t{first} * bps,
                        list.entries.get() + size_t{last + 1} * bps);
  return snapshot;
}

void restore_offer(DriveContext& context, DirectoryList& list,
                   const OfferSnapshot& snapshot) {
  std::memcpy(list.entries.get() +
                  size_t{snapshot.first_sector} * sector_bytes(context),
              snapshot.bytes.data(), snapshot.bytes.size());
  discard_fat_changes(context);
}

void check_volume_unchanged(const DriveContext& context,
                            const DirectoryList& list,
                            const OfferSnapshot& snapshot) {
  bool same = true;
  int code = context.fat->check_unchanged(same);
  if (code != kTransferOk) report_disk_error("read fat", 0, code);
  if (!same) volume_changed();
  const uint32_t bps = sector_bytes(context);
  std::vector<uint8_t> fresh(bps);
  for (uint32_t k : changed_directory_sectors(context, list, snapshot)) {
    read_directory_sector_fresh(context, list, k, fresh.data());
    if (std::memcmp(fresh.data(),
                    snapshot.bytes.data() +
                        size_t{k - snapshot.first_sector} * bps,
                    bps) != 0) {
      volume_changed();
    }
  }
}

void write_recovered_entry(DriveContext& context, const DirectoryList& list,
                           const OfferSnapshot& snapshot) {
  check_volume_unchanged(context, list, snapshot);
  const std::vector<uint32_t> directory =
      changed_directory_sectors(context, list, snapshot);
  // Half a recovery on the disk would be worse than none.
  BreakHold hold;
  // The FAT first, flushed before the entry goes live: a write that fails
  // or a kill between the two leaves a lost chain for fsck to reclaim,
  // never a name over clusters the next file could take.
  const int64_t taken = context.fat->allocated_change();
  int code = context.fat->write_changes();
  if (code != kTransferOk) report_disk_error("write fat", 0, code);
  update_fsinfo(context, taken);
  flush(context, "write fat");
  if (directory.empty()) {
    flush_directory(context, list);
  } else {
    write_directory_sectors(context, list, directory);
  }
}

}  // namespace zelk
