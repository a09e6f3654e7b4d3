#pragma once
// The program's fixed screens: the banner line, the short usage, and the
// long help in English and in Japanese (Shift-JIS bytes).

namespace zelk {

// Name, version and authorship, one line.
extern const char kBanner[];

void show_usage();
// Both write their screen to the console stream and end the program with
// status 0.
[[noreturn]] void show_help_english();
[[noreturn]] void show_help_japanese();

}  // namespace zelk
