#pragma once
// The settings of one run: set by the options and the locale check at
// start, two flags toggled by the manual mode, and the count of matches.
// The run owns them and hands them to the drive context of each argument.

#include <cstdint>

#include "os/code_page.h"

namespace zelk {

struct Settings {
  int16_t tab_width = 4;
  int16_t screen_lines = 24;
  uint16_t japanese_console = 0;
  uint16_t ignore_skip_cluster = 0;
  uint16_t ignore_file_size = 0;
  // 32-bit so that a directory of 65,536 entries cannot wrap it back to 0.
  uint32_t match_count = 0;
  // How short names are shown and matched (--codepage).
  CodePage short_names;
};

// What code reads when it runs without a run's settings (a test of one
// view): the defaults.
inline const Settings kDefaultSettings{};

inline void toggle(uint16_t& flag) { flag = flag == 0 ? 1 : 0; }

}  // namespace zelk
