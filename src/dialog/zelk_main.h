#pragma once
// The program: options, help screens, listing and scan, over the run's
// drives on the current platform. Returns the exit status; every program
// end unwinds to here.

#include <cstdint>
#include <string>
#include <vector>

#include "console/settings.h"
#include "dialog/listing_format.h"
#include "volume/drive_map.h"
#include "os/code_page.h"

namespace zelk {

// What the platform's long options ask of the program itself.
struct RunOptions {
  std::string copy_to;  // recover into this folder, write no volume
  CodePage short_names;  // the short names' code page
  bool recursive = false;  // into the directories below too
  char all_mode = 0;  // a, t, j, b, l or f: every matching entry, no question
  ListingFormat listing = ListingFormat::kText;  // --format of -q
  bool lost = false;  // the folders found by a scan of the clusters
};

// args excludes the program name. bad_command_line is set when the
// platform's long options held an unknown one.
// settings_out, when given, gets the run's settings as they ended (tests).
int run_zelk(DriveMap& drives, const std::vector<std::string>& args,
             bool bad_command_line, const RunOptions& options = {},
             Settings* settings_out = nullptr);

// Whether the arguments ask for a listing (-q) only: the program then
// writes nothing, so the images are opened read-only and never flushed.
bool listing_only(const std::vector<std::string>& args);

// The number of a -tN / -lN option, read as the 16-bit C library of DOS
// reads it: white space, an optional sign, digits up to the first
// non-digit (0 when there are none), wrapping modulo 2^16.
int16_t option_number(const char* text);

}  // namespace zelk
