#pragma once
// The path and locale services as DOS 5 answers them over the mapped
// drives: the canonical name of a path (true_name), the version, and the
// country code taken from the locale. Shared by both platforms.

#include <cstdint>
#include <functional>
#include <string>

#include "os/shift_jis.h"

namespace zelk {

inline constexpr uint16_t kDosVersion = 0x0500;
inline constexpr int kCountryJapan = 81;
inline constexpr int kCountryDefault = 1;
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

// 81 when the first set of LC_ALL, LC_CTYPE and LANG names Japan (ja_JP),
// else 1. Null or empty values count as unset.
int country_from_locale(const char* lc_all, const char* lc_ctype,
                        const char* lang);

}  // namespace zelk
