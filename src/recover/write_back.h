#pragma once
// Writing an accepted recovery back to the volume: the directory sectors an
// offer may change as they were (OfferSnapshot), the check that nobody else
// has changed the sectors about to be written, and the write itself, FAT
// copies before the directory, that no break key interrupts.

#include <cstdint>
#include <vector>

#include "volume/directory.h"

namespace zelk {

struct OfferSnapshot {
  uint32_t first_sector = 0;   // of the directory's sectors kept
  std::vector<uint8_t> bytes;  // those sectors as read
};

// Taken before the dialog changes anything: the sectors that hold the
// entry and the long-name slots that may precede it.
OfferSnapshot take_offer_snapshot(const DriveContext& context,
                                  const DirectoryList& list, uint32_t entry);
// A declined offer: the entries and the FAT read as before the dialog.
void restore_offer(DriveContext& context, DirectoryList& list,
                   const OfferSnapshot& snapshot);
// Reads every sector about to be written afresh; when one differs from what
// was read, nothing is written and the program ends with status 1.
void check_volume_unchanged(const DriveContext& context,
                            const DirectoryList& list,
                            const OfferSnapshot& snapshot);
// The check, then the changed FAT sectors to every FAT copy, a flush, the
// changed directory sectors, a flush. An interrupted write leaves at most a
// chain that no entry owns, never an entry over free clusters.
void write_recovered_entry(DriveContext& context, const DirectoryList& list,
                           const OfferSnapshot& snapshot);

}  // namespace zelk
