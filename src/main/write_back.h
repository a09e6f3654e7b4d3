#pragma once
// Writing an accepted recovery back to the volume: what the disk held when
// the entry was offered (OfferSnapshot), the check that nothing else has
// changed it since, and the write of directory and FAT that no break key
// interrupts.

#include <cstdint>
#include <vector>

#include "disk/directory.h"

namespace zelk {

struct OfferSnapshot {
  std::vector<uint8_t> fat;        // the first FAT copy
  std::vector<uint8_t> directory;  // the directory's entries
};

// Taken before the dialog changes anything: the FAT image and the list
// then equal the disk.
OfferSnapshot take_offer_snapshot(const DriveContext& context,
                                  const DirectoryList& list);
// Reads the first FAT copy and the directory's sectors again; when they
// differ from the snapshot, nothing is written and the program ends with
// status 1.
void check_volume_unchanged(const DriveContext& context,
                            const DirectoryList& list,
                            const OfferSnapshot& snapshot);
// The check, then the directory and every FAT copy, flushed to the disk.
void write_recovered_entry(const DriveContext& context,
                           const DirectoryList& list,
                           const OfferSnapshot& snapshot);

}  // namespace zelk
