#pragma once
// One-key prompts and the fatal error exit of the chaining modes.

#include <cstdint>

namespace zelk {

// Reads keys until one (A-Z taken as a-z) is in the set; echoes it on the
// screen and returns it. Key code 0 is never accepted.
char wait_choice(const char* set);
// wait_choice, then "\n" to console.
char ask_choice(const char* set);
// "Error: ", the message and "\n" on the screen, then status 1.
[[noreturn]] void fatal_error(const char* message);

}  // namespace zelk
