#pragma once
// A file argument in the two forms a directory is searched with: the bytes
// of the short names (Shift-JIS, which the DOS path parse reads) and the
// UTF-16 components of the long names, both converted from the locale's
// charset.

#include <string>

#include "console/settings.h"
#include "volume/drive_map.h"
#include <vector>

namespace zelk {

struct ArgumentForms {
  // For the path parse and the short names. A character that Shift-JIS
  // lacks becomes 7Fh, which no short name holds.
  std::string short_form;
  // The directories below the root ("." and ".." applied, after the
  // drive's current directory for a relative path) and the name pattern.
  std::vector<std::u16string> long_directories;
  std::u16string long_name;
};

// On a UTF-8 locale the argument is read as UTF-8 (bytes that are not are
// taken as Shift-JIS); otherwise as Shift-JIS, the charset of the short
// names.
ArgumentForms argument_forms(const DriveMap& drives, const Settings& settings,
                             const std::string& argument);

}  // namespace zelk
