/*
 * Splits the command line into the long options, stored in a LongOptions, and the remaining
 * arguments, kept in order for a later scan. One pass walks the arguments; options with a value go
 * through take_value, which moves the index on when the value is a separate argument. The
 * take_value calls do their work inside the conditions of the if chain, so the branch after them
 * is empty. Errors do not stop the pass: note_error keeps the first and the scan goes on.
 */
#include "os/linux/long_options.h"

namespace zelk {

namespace {

// Later errors are dropped, so the user is told about the leftmost one.
void note_error(LongOptions& out, const std::string& error) {
  if (out.error.empty()) out.error = error;
}

// "a, t, j, b or l"
std::string key_list(std::string_view keys) {
  std::string list;
  for (size_t k = 0; k < keys.size(); ++k) {
    // The last key is joined with " or ", the others with commas: "at" gives "a or t", and a
    // single key stands alone.
    if (k != 0) list += k + 1 == keys.size() ? " or " : ", ";
    list += keys[k];
  }
  return list;
}

// "--name VALUE" or "--name=VALUE" into value; an empty or missing value is
// an error. False when args[i] is not this option.
bool take_value(const std::vector<std::string>& args, size_t& i,
                const std::string& name, const char* what, std::string& value,
                LongOptions& out) {
  const std::string& arg = args[i];
  if (arg == name) {
    // The next argument is taken even if it begins with "--": "--copy-to --lost" stores "--lost"
    // as the folder. Advancing i keeps the caller from reading it again.
    if (i + 1 < args.size()) value = args[++i];
  } else if (arg.rfind(name + "=", 0) == 0) {
    // For "--copy-to=out" the name has 9 characters, so the value starts at 10.
    value = arg.substr(name.size() + 1);
  } else {
    return false;
  }
  // Still returns true after an error, since the option was recognised and must not be reported as
  // unknown too.
  if (value.empty()) note_error(out, "option " + name + " needs " + what);
  return true;
}

}  // namespace

LongOptions extract_long_options(const std::vector<std::string>& args,
                                 std::string_view batch_modes) {
  LongOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      out.remaining.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // If "--" is the last argument, this range is empty and nothing is added.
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
      // 8 is the length of "--image=". Each --image adds a path, while a repeated option of the
      // other kinds replaces its earlier value.
      std::string path = arg.substr(8);
      if (path.empty()) {
        note_error(out, "option --image needs a path");
      } else {
        out.images.push_back(path);
      }
    } else if (take_value(args, i, "--copy-to", "a folder", out.copy_to,
                          out) ||
               take_value(args, i, "--undo-file", "a file", out.undo_file,
                          out) ||
               take_value(args, i, "--revert", "a file", out.revert, out) ||
               take_value(args, i, "--codepage", "a number", out.codepage,
                          out) ||
               take_value(args, i, "--format", "json, csv or text",
                          out.format, out) ||
               take_value(args, i, "--color", "auto, always or never",
                          out.color, out) ||
               take_value(args, i, "--mount", "a folder", out.mount, out)) {
    } else if (arg == "--help") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--recursive") {
      out.recursive = true;
    } else if (arg == "--lost") {
      out.lost = true;
    } else if (std::string mode;
               take_value(args, i, "--all", "a mode", mode, out)) {
      // A mode longer than one character becomes '\0' and so fails the test below.
      char m = mode.size() == 1 ? mode[0] : '\0';
      if (m >= 'A' && m <= 'Z') m = static_cast<char>(m - 'A' + 'a');
      // Only the argument is folded to lower case, so batch_modes must hold lower-case letters:
      // with "atjbl", "--all=T" stores 't'.
      if (m != '\0' && batch_modes.find(m) != std::string_view::npos) {
        out.all_mode = m;
      } else if (!mode.empty()) {
        // An empty mode is skipped here because take_value has already noted it.
        note_error(out, "option --all needs a mode: " + key_list(batch_modes));
      }
    } else {
      note_error(out, "unknown option " + arg);
    }
  }
  return out;
}

}  // namespace zelk
