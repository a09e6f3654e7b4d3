#pragma once
// --lost: the folders no directory reaches any more, found by a scan of the
// drive's clusters, listed (-q, --recursive for every folder) or copied out
// (--copy-to) under LOST in the folder the files go to. Nothing is written
// to the volume.

#include <cstdint>

#include "console/settings.h"
#include "volume/drive_map.h"
#include "dialog/tree_walk.h"

namespace zelk {

struct CopyOut;

struct LostRun {
  bool recursive = false;
  char mode = 'a';  // the chaining mode of files of more than one cluster
  CopyOut* copy_out = nullptr;  // null: the listing
};

// The drive is the current one, or the one that argument ("B:") names
// when given. A break during the scan keeps what was found: it is listed
// or copied, then the run ends with the break's status.
void run_lost(DriveMap& drives, Settings& settings, const char* argument,
              const LostRun& run, BatchTally& tally);

}  // namespace zelk
