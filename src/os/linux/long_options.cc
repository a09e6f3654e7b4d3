#include "os/linux/long_options.h"

namespace zelk {

namespace {

void note_error(LongOptions& out, const std::string& error) {
  if (out.error.empty()) out.error = error;
}

}  // namespace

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
        note_error(out, "option --image needs a path");
      }
    } else if (arg.rfind("--image=", 0) == 0) {
      std::string path = arg.substr(8);
      if (path.empty()) {
        note_error(out, "option --image needs a path");
      } else {
        out.images.push_back(path);
      }
    } else if (arg == "--help") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else {
      note_error(out, "unknown option " + arg);
    }
  }
  return out;
}

}  // namespace zelk
