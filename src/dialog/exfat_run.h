#pragma once
// exFAT drives in a run: the -q listing (and --recursive) of a folder's
// deleted entry sets, the dialog, --all and --copy-to over them. Each set
// keeps its whole name, so no first character is asked; a contiguous file
// is recovered without a mode question.

#include "console/settings.h"
#include "volume/drive_map.h"

namespace zelk {

struct CopyOut;
struct TreeOptions;
struct BatchTally;

// The drive an argument names ("C:..." or the current drive) when it is an
// exFAT one, else -1.
int exfat_drive_of(const DriveMap& drives, const char* argument);

// -q: the deleted sets of the argument's folder matching its name
// pattern, one line each; with recursive every folder below as well.
void exfat_list(DriveMap& drives, Settings& settings, const char* argument,
                bool recursive);

// The matching deleted sets offered (or, with options.all_mode, recovered
// without a question), written back in place or, with copy_out, copied
// into its folder.
void exfat_scan(DriveMap& drives, Settings& settings, const char* argument,
                const TreeOptions& options, BatchTally& tally,
                CopyOut* copy_out);

}  // namespace zelk
