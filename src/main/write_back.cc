#include "main/write_back.h"

#include <algorithm>

#include "console/streams.h"
#include "disk/sector_io.h"
#include "platform/platform.h"
#include "platform/program_exit.h"

namespace zelk {

namespace {

uint32_t directory_bytes(const DirectoryList& list) {
  return list.entry_count * kDirEntryBytes;
}

std::vector<uint8_t> read_first_fat_copy(const DriveContext& context) {
  const DriveParameters& p = *context.params;
  uint32_t sector_bytes = uint32_t{p.sectors_per_fat} * p.bytes_per_sector;
  std::vector<uint8_t> fat(std::max(sector_bytes, context.fat_bytes));
  int code = platform().absolute_read(context.drive, fat.data(),
                                      p.reserved_sectors, p.sectors_per_fat);
  if (code != kTransferOk) report_disk_error("read fat", 0, code);
  fat.resize(context.fat_bytes);
  return fat;
}

std::vector<uint8_t> read_directory_region(const DriveContext& context,
                                           const DirectoryList& list) {
  std::vector<uint8_t> bytes;
  if (list.first_cluster == 0) {
    bytes.resize(std::max(root_region_bytes(context), directory_bytes(list)));
    read_root(context, bytes.data());
  } else {
    bytes.resize(std::max<size_t>(list.clusters.size() * context.cluster_bytes,
                                  directory_bytes(list)));
    size_t offset = 0;
    for (uint16_t cluster : list.clusters) {
      read_cluster(context, bytes.data() + offset, cluster);
      offset += context.cluster_bytes;
    }
  }
  bytes.resize(directory_bytes(list));
  return bytes;
}

}  // namespace

OfferSnapshot take_offer_snapshot(const DriveContext& context,
                                  const DirectoryList& list) {
  OfferSnapshot snapshot;
  snapshot.fat.assign(context.fat_image.get(),
                      context.fat_image.get() + context.fat_bytes);
  snapshot.directory.assign(list.entries.get(),
                            list.entries.get() + directory_bytes(list));
  return snapshot;
}

void check_volume_unchanged(const DriveContext& context,
                            const DirectoryList& list,
                            const OfferSnapshot& snapshot) {
  if (read_first_fat_copy(context) != snapshot.fat ||
      read_directory_region(context, list) != snapshot.directory) {
    console << "zelk: the volume changed while the entry was open; nothing "
               "written\n";
    throw ProgramExit{1};
  }
}

void write_recovered_entry(const DriveContext& context,
                           const DirectoryList& list,
                           const OfferSnapshot& snapshot) {
  check_volume_unchanged(context, list, snapshot);
  // Half a recovery on the disk would be worse than none.
  BreakHold hold;
  write_directory(list, context);
  write_fat(context);
  int code = platform().reset_disk();
  if (code != kTransferOk) report_disk_error("write fat", 0, code);
}

}  // namespace zelk
