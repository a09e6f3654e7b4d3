#pragma once
// The conversation about one recoverable deleted entry.

#include <cstdint>

#include "disk/directory.h"

namespace zelk {

// 1 when the entry and the FAT image are to be written, 0 otherwise.
int recover_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                  uint8_t first_character);
// Asks until the key gives a character that may begin a name and makes no
// name that a live entry of the list has.
uint8_t ask_first_character(DirectoryList& list, uint32_t i);

}  // namespace zelk
