#pragma once
// The platform's own long options ("--image PATH", "--help", "--version"),
// taken out of the argument list before the DOS-style option scan sees it.

#include <string>
#include <vector>

namespace zelk {

struct LongOptions {
  std::vector<std::string> images;  // in command-line order
  bool help = false;
  bool version = false;
  // An unknown long option, or --image without a path: the command line is
  // bad, exactly as for an unknown DOS-style option.
  bool bad = false;
  std::vector<std::string> remaining;  // everything else, order kept
};

// args excludes the program name. Every argument that begins with "--" is
// taken out wherever it stands; a lone "--" ends this and is dropped, and
// the arguments after it pass unchanged.
LongOptions extract_long_options(const std::vector<std::string>& args);

}  // namespace zelk
