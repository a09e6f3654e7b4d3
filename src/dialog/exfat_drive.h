#pragma once
// An exFAT drive of the run as the exFAT dialog and the lost-folder scan
// read it: its bytes through the drive map, the opened volume, a listing
// line of an entry set, the copy of a file's bytes and a recovery context
// for the chaining modes over the bitmap's free clusters.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/settings.h"
#include "exfat/byte_source.h"
#include "exfat/entry_set.h"
#include "exfat/undelete.h"
#include "exfat/volume.h"
#include "recover/copy_out.h"
#include "volume/drive_context.h"
#include "volume/drive_map.h"
#include "volume/exfat_drive_access.h"

namespace zelk {

// Prints the text and ends the run with status 1.
[[noreturn]] void fail(const std::string& text);

// "C:".
std::string drive_name(int drive);

struct ExfatDrive {
  ExfatDrive(DriveMap& map, int letter)
      : drives(map), drive(letter), bytes(map, letter) {
    const exfat::Fault f = exfat::open_volume(bytes, volume);
    if (!f.ok()) fail("zelk: " + drive_name(drive) + " " + exfat::message(f));
  }
  DriveMap& drives;
  int drive;
  DriveBytes bytes;
  exfat::Volume volume;
};

// The DOS columns of a set: exFAT keeps no short name, so that column is
// blank and the whole name follows, as a long name does on FAT; "free" or
// "used" says whether a recovery may take its clusters.
std::string entry_columns(const exfat::EntrySet& set, bool free);
// The columns, then the whole name.
void print_entry(const exfat::EntrySet& set, bool free);

// The timestamp as local time; null when its fields hold no date.
const LocalTime* local_time(const exfat::Timestamp& t, LocalTime& time);

// The file's bytes: ValidDataLength of them from its clusters, zeros up to
// DataLength, as a driver reads it.
void copy_bytes(ExfatDrive& d, const exfat::EntrySet& set,
                const std::vector<uint32_t>& clusters, const ByteSink& sink);

// A recovery context for the chaining modes over an exFAT drive: clusters
// read through the drive map from the cluster heap, free clusters from the
// bitmap, every link in the draft (there is no FAT table to write).
struct ModeContext {
  ModeContext(ExfatDrive& d, Settings& settings)
      : params(exfat_drive_parameters(d.volume.boot, d.drive)),
        free(d.volume.bitmap) {
    open_exfat_mode_context(context, d.drives, d.drive, params, free,
                            static_cast<uint32_t>(d.volume.boot.cluster_bytes()));
    context.settings = &settings;
  }
  DriveParameters params;
  BitmapFreeClusters free;
  RecoveryContext context;
};

// Why the chaining modes cannot build this file's chain, or null.
const char* beyond_the_modes(const ExfatDrive& d, const exfat::EntrySet& set);

}  // namespace zelk
