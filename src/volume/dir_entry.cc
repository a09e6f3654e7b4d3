/*
 * Turns one short directory entry and its long-name slots into a self-contained DirEntry. The
 * fixed fields are copied first; then the possible first clusters are settled, and a long name, if
 * found, widens the slot range.
 */
#include "volume/dir_entry.h"

namespace zelk {

bool is_folder_entry(const DirectoryList& list, uint32_t i) {
  const uint8_t attribute = entry_attribute(list, i);
  return !is_long_name_slot(list, i) &&
         (attribute & kAttributeDirectory) != 0 &&
         (attribute & kAttributeVolume) == 0;
}

DirEntry parse_entry(const DriveContext& context, const DirectoryList& list,
                     uint32_t i) {
  DirEntry entry;
  entry.index = i;
  entry.directory = list.first_cluster;
  entry.first_slot = i;
  entry.short_name = format_entry_name(list, i);
  entry.deleted = is_deleted_slot(entry_bytes(list, i));
  entry.attributes = entry_attribute(list, i);
  entry.time = entry_time(list, i);
  entry.date = entry_date(list, i);
  entry.size = entry_size(list, i);
  entry.first_cluster = entry_first_cluster(list, i);
  entry.folder = is_folder_entry(list, i);
  // Each candidate keeps the stored low word: with low word 5 and highest cluster 200000 they are
  // 5, 65541, 131077 and 196613.
  if (entry.deleted && first_cluster_uncertain(context, list, i)) {
    entry.first_cluster_candidates =
        first_cluster_candidates(context, list, i);
  } else {
    entry.first_cluster_candidates.push_back(entry.first_cluster);
  }
  // The count adds the short entry to the name's own slots: three name slots from slot 4 before
  // entry 7 give slot_count 4.
  auto take = [&entry](const LongName& name) {
    entry.long_name = name.text;
    entry.first_slot = name.first_slot;
    entry.slot_count = name.slot_count + 1;
  };
  if (!entry.deleted) {
    if (const std::optional<LongName> name = live_long_name(list, i)) {
      take(*name);
    }
  } else if (const std::optional<DeletedLongName> name =
                 deleted_long_name(list, i)) {
    take(*name);
    entry.long_name_first_byte = name->first_byte;
  }
  return entry;
}

}  // namespace zelk
