#pragma once
// The program's fixed screens: the banner line, the short usage, the long
// help in English and in Japanese (Shift-JIS bytes), and the executable's
// own --help and --version texts.

namespace zelk {

// Name, version and authorship, one line.
extern const char kBanner[];

// The Linux-style usage of --help, listing every option; the manual page
// lists the same ones.
extern const char kLinuxHelp[];
// "zelk VERSION\n", for --version.
extern const char kVersionLine[];

void show_usage();
// Both write their screen to the console stream and end the program with
// status 0.
[[noreturn]] void show_help_english();
[[noreturn]] void show_help_japanese();

}  // namespace zelk
