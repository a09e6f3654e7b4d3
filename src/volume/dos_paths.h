#pragma once
// The canonical name of a path over the mapped drives, as DOS resolved a
// relative path against the current drive and directory: what the path
// parser of the disk code needs to turn an argument into drive, directory
// and name.

#include <cstdint>
#include <functional>
#include <string>

#include "os/shift_jis.h"

namespace zelk {

// The canonical name is returned in an 80-byte buffer, NUL included.
inline constexpr size_t kTrueNameBytes = 80;

struct TrueNameDrives {
  uint32_t mapped = 0;      // bit 0 = A
  int current_drive = 0;    // 0 = A
  // Current directory of a drive (1 = A), without drive and leading
  // backslash; empty at the root. Unset: every drive is at its root.
  std::function<std::string(int)> current_directory;
};

// "a:foo\..\*.*" on A: at the root gives "A:\????????.???". False for an
// unmapped drive letter or a colon after something else than a letter. A
// result longer than kTrueNameBytes is still given: the caller refuses it
// as too long, which tells the user more than a failed lookup would.
bool dos_true_name(const std::string& path, const TrueNameDrives& drives,
                   std::string& result);

}  // namespace zelk
