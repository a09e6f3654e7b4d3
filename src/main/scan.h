#pragma once
// One argument's directory walked for recoverable deleted entries: listed
// (option -q) or offered to the recovery dialog and written back.

#include <cstdint>

#include "disk/directory.h"

namespace zelk {

bool entry_is_recoverable(const DriveContext& context,
                          const DirectoryList& list, uint32_t i);
void list_deleted(const char* argument);
struct CopyOut;
// With copy_out, accepted files go into its folder and nothing is written
// to the volume; without it, a volume that cannot be written ends the
// program before the first question.
void scan_argument(const char* argument, CopyOut* copy_out = nullptr);
// The entry's one-line description, no line end.
void print_entry_line(const DriveContext& context, const DirectoryList& list,
                      uint32_t i);

}  // namespace zelk
