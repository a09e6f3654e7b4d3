#pragma once
// One entry of a loaded directory, parsed once by the directory code from
// its slots: what the dialog, the batch, copy-out and a read-only view of
// deleted files need to know of it, without touching its bytes. Changes to
// an entry go through the directory accessors and the chain transaction
// (recover/chain_transaction.h), never through this copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volume/directory.h"
#include "volume/long_name.h"

namespace zelk {

struct DirEntry {
  // Where it lies: the short entry's slot in the list, and the directory's
  // first cluster (0 for a FAT12/16 root).
  uint32_t index = 0;
  Cluster directory = 0;
  // The slots it owns, its long name's first: first_slot..index.
  uint32_t first_slot = 0;
  uint32_t slot_count = 1;

  std::string short_name;  // NAME.EXT as the listing shows it
  // Its long name, live or (for a deleted entry) the deleted slots that
  // belong to it; empty when it has none.
  std::u16string long_name;
  // For a deleted entry with a long name: the first byte its checksum
  // gives the short name; 0 otherwise.
  uint8_t long_name_first_byte = 0;

  uint8_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  Cluster first_cluster = 0;
  // The clusters a deleted FAT32 entry whose high word was cleared may
  // begin at; only first_cluster otherwise.
  std::vector<Cluster> first_cluster_candidates;

  bool deleted = false;
  bool folder = false;
};

// A folder (not a long-name slot, not a volume label).
bool is_folder_entry(const DirectoryList& list, uint32_t i);

// Entry i of the list, which must be a short entry (not a long-name slot).
DirEntry parse_entry(const DriveContext& context, const DirectoryList& list,
                     uint32_t i);

}  // namespace zelk
