#include "os/linux/long_options.h"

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
    } else {
      out.bad = true;
    }
  }
  return out;
}

}  // namespace zelk
