#pragma once
// The program: options, help screens, listing and scan, on the current
// platform. Returns the exit status; every program end unwinds to here.

#include <string>
#include <vector>

namespace zelk {

// args excludes the program name. bad_command_line is set when the
// platform's long options held an unknown one.
int run_zelk(const std::vector<std::string>& args, bool bad_command_line);

}  // namespace zelk
