#pragma once
// One-key prompts and the fatal error exit of the chaining modes.

#include <cstdint>

#include "os/program_exit.h"

namespace zelk {

// Reads keys until one (A-Z taken as a-z) is in the set; echoes it on the
// screen and returns it. Key code 0 is never accepted.
char wait_choice(const char* set);
// wait_choice, then "\n" to console.
char ask_choice(const char* set);
// "Error: ", the message and "\n" on the screen, then status 1.
[[noreturn]] void fatal_error(const char* message);

// A chaining mode that cannot build its chain. It ends the program with
// status 1 like any ProgramExit, but says nothing itself: the dialog
// reports it with fatal_error, a batch skips the file and goes on.
struct ChainFailure : ProgramExit {
  const char* reason;
};
[[noreturn]] void chain_failure(const char* reason);

}  // namespace zelk
