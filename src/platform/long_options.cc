/*
 * Sorts the arguments in one pass into recognized double-dash options and the remaining ones, kept
 * in order; an unusable option only sets bad and the scan goes on, so the other fields are still
 * filled.
 */
#include "platform/long_options.h"

namespace zelk {

LongOptions extract_long_options(const std::vector<std::string>& args) {
  LongOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      out.remaining.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // The marker itself is dropped and the rest is copied unexamined: "-- --help" leaves --help
      // in remaining and help unset.
      out.remaining.insert(out.remaining.end(), args.begin() + i + 1,
                           args.end());
      break;
    }
    if (arg == "--image") {
      // The next argument is the path whatever it looks like, as getopt
      // takes a required option argument.
      if (i + 1 < args.size()) {
        out.images.push_back(args[++i]);
      } else {
        out.bad = true;
      }
    } else if (arg.rfind("--image=", 0) == 0) {
      std::string path = arg.substr(8);
      if (path.empty()) {
        out.bad = true;
      } else {
        out.images.push_back(path);
      }
    } else if (arg == "--help") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--recursive") {
      out.recursive = true;
    } else if (arg.rfind("--all=", 0) == 0) {
      const std::string mode = arg.substr(6);
      // Folds one capital to lower case, so T gives t; an empty or longer value such as "tj" gives
      // NUL and is rejected below.
      const char m = mode.size() == 1 && mode[0] >= 'A' && mode[0] <= 'Z'
                         ? static_cast<char>(mode[0] - 'A' + 'a')
                         : (mode.size() == 1 ? mode[0] : '\0');
      if (m != '\0' && std::string("atjbl").find(m) != std::string::npos) {
        // A repeated --all= replaces the earlier mode, whereas image paths accumulate.
        out.all_mode = m;
      } else {
        out.bad = true;
      }
    } else {
      out.bad = true;
    }
  }
  return out;
}

}  // namespace zelk
