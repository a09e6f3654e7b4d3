#pragma once
// Whole trees: the listing of every directory below an argument's
// (-q --recursive), the recovery that goes on into subdirectories
// (--recursive), and the batch that recovers every matching entry without
// a question (--all=MODE), with its progress line and tally.

#include <cstdint>
#include <string>
#include <vector>

#include "console/settings.h"
#include "volume/drive_map.h"

namespace zelk {

struct TreeOptions {
  bool recursive = false;
  // a, t, j, b, l or f: the chaining mode of --all; 0 for the dialog.
  char all_mode = 0;
};

struct BatchTally {
  uint32_t found = 0;
  uint32_t recovered = 0;
  uint32_t skipped = 0;
};

// -q of the argument's directory and of every directory below it, live or
// deleted, each line with its path. Nothing is written.
void list_tree(DriveMap& drives, Settings& settings, const char* argument);
// The folders the walks of the run left unentered, below 64 levels.
uint32_t folders_not_entered();
struct CopyOut;
// The argument's directory offered (or, with all_mode, recovered), then,
// when recursive, its subdirectories the same way. With copy_out nothing
// is written to the volume: the files go into a tree below DIR that
// mirrors the volume's, the argument's directory being DIR.
void scan_tree(DriveMap& drives, Settings& settings, const char* argument,
               const TreeOptions& options, BatchTally& tally,
               CopyOut* copy_out = nullptr);
// scan_tree of each argument, those of one directory in one walk, so that
// every argument reaches every folder below it.
void scan_trees(DriveMap& drives, Settings& settings,
                const std::vector<std::string>& arguments,
                const TreeOptions& options, BatchTally& tally,
                CopyOut* copy_out = nullptr);

}  // namespace zelk
