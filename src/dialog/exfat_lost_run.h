#pragma once
// --lost on an exFAT drive: the folders no directory reaches any more,
// found by their entry sets, with their files (contiguous ones exact from
// their first cluster and length, those in pieces by the format search and
// the chaining modes over the bitmap's free clusters) and the files the
// carve finds, listed or copied out. When the folders lie on the clusters
// of a format before this one, of another size, the drive is seen through
// that format's geometry. Nothing is written to the volume.

#include "console/settings.h"
#include "dialog/lost_run.h"
#include "volume/drive_map.h"

namespace zelk {

void run_exfat_lost(DriveMap& drives, Settings& settings, int drive,
                    const LostRun& run, BatchTally& tally);

}  // namespace zelk
