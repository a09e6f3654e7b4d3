#pragma once
// The conversation about one recoverable deleted entry.

#include <cstdint>

#include "dialog/proof_lines.h"
#include "volume/directory.h"
#include "volume/long_name.h"

namespace zelk {

// 1 when the entry and the FAT image are to be written, 0 otherwise.
// rivals: the list's deleted files by first cluster, built once for a
// directory whose entries are offered one after another (null: built here).
int recover_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                  uint8_t first_character,
                  const FirstClusterIndex* rivals = nullptr);
// Asks until the key gives a character that may begin a name and makes no
// name that a live entry of the list has; Enter takes default_first when
// it is not 0.
uint8_t ask_first_character(DirectoryList& list, uint32_t i,
                            uint8_t default_first = 0);
// A single-byte character that may begin a short name.
bool may_begin_name(uint8_t c);
// The long name's slots back, when first is the byte their checksum gives
// and no live file has the name; else a note and only the short name.
void restore_long_name(DirectoryList& list, uint32_t i,
                       const DeletedLongName& name, uint8_t first);
// A single-byte character that may begin a short name.
bool may_begin_name(uint8_t c);
// For a copy-out: no name of the volume stops the one an entry gets.
void set_names_free_of_the_volume(bool free);

}  // namespace zelk
