#pragma once
// A file argument resolved into drive, directory and name pattern
// (PathSpec), and the path helpers behind it. Texts never overrun their
// fixed fields: a path too long for them ends the program.

#include <cstdint>

#include "volume/drive_map.h"

namespace zelk {

struct PathSpec {
  char full_path[80] = {};
  int16_t drive = -1;  // 0 = A; -1 when the path held no separator
  char directory[66] = {};
  char file_name[13] = {};
  char base_name[9] = {};
  char extension[4] = {};
};

void parse_path(PathSpec& parsed, const DriveMap& drives, const char* argument);
// The absolute path of the argument over the run's drives in an 80-byte
// result; empty when it cannot be resolved.
void resolve_full_path(const DriveMap& drives, const char* argument,
                       char result[80]);
void upcase_path(char* text);

}  // namespace zelk
