#pragma once
// The platform's own long options ("--image PATH", "--copy-to DIR",
// "--undo-file FILE", "--revert FILE", "--codepage N", "--mount DIR",
// "--recursive", "--all=MODE", "--lost", "--help", "--version"),
// taken out of the argument list before the DOS-style option scan sees it.

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct LongOptions {
  std::vector<std::string> images;  // in command-line order
  std::string copy_to;    // --copy-to DIR: recover into DIR, write no volume
  std::string undo_file;  // --undo-file FILE: save sectors before writing
  std::string revert;     // --revert FILE: put the saved sectors back
  std::string codepage;   // --codepage N: the short names' code page
  std::string format;     // --format=json|csv|text: the -q listing's form
  std::string color;      // --color=auto|always|never
  std::string mount;      // --mount DIR: a read-only view of the deleted files
  bool help = false;
  bool version = false;
  bool recursive = false;  // --recursive
  bool lost = false;       // --lost
  char all_mode = 0;       // --all=MODE: one of the batch modes' keys
  // What is wrong with the long options, for "zelk: <error>"; empty when
  // nothing is. The first unknown option, or --image without a path.
  std::string error;
  std::vector<std::string> remaining;  // everything else, order kept
};

// args excludes the program name. Every argument that begins with "--" is
// taken out wherever it stands; a lone "--" ends this and is dropped, and
// the arguments after it pass unchanged. batch_modes: the keys --all takes
// (the program's table of chaining modes), in the order the error names
// them.
LongOptions extract_long_options(const std::vector<std::string>& args,
                                 std::string_view batch_modes);

}  // namespace zelk
