#include "volume/dos_paths.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelk {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One part of an 8.3 name: upper case with Shift-JIS pairs kept, a "*"
// filling the rest with "?", cut to width without splitting a pair.
std::string fcb_part(const std::string& text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < width; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (i + 1 < text.size() &&
        is_sjis_pair(c, static_cast<uint8_t>(text[i + 1]))) {
      if (out.size() + 2 > width) break;
      out += text[i];
      out += text[++i];
    } else if (c == '*') {
      out.append(width - out.size(), '?');
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Finds the '.' that ends a name part, passing over Shift-JIS pairs (a
// trail byte is never '.', but the scan must not start inside a pair).
size_t find_dot(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (i + 1 < text.size() && is_sjis_pair(static_cast<uint8_t>(text[i]),
                                            static_cast<uint8_t>(text[i + 1]))) {
      ++i;
    } else if (text[i] == '.') {
      return i;
    }
  }
  return std::string::npos;
}

std::string component_83(const std::string& component) {
  const size_t dot = find_dot(component, 0);
  std::string name = fcb_part(component.substr(0, dot), 8);
  if (dot == std::string::npos) return name;
  const size_t next = find_dot(component, dot + 1);
  std::string ext = fcb_part(
      component.substr(dot + 1, next == std::string::npos
                                    ? std::string::npos
                                    : next - dot - 1),
      3);
  return ext.empty() ? name : name + "." + ext;
}

// Splits at backslashes and slashes (never at the trail byte of a pair),
// applying "." and ".." as it goes; ".." at the root stays at the root.
void walk(const std::string& text, std::vector<std::string>& parts) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = std::min(sjis_find_separator(text, i), text.size());
    const std::string component = text.substr(i, j - i);
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!component.empty() && component != ".") {
      parts.push_back(component_83(component));
    }
    i = j + 1;
  }
}

}  // namespace

bool dos_true_name(const std::string& path, const TrueNameDrives& drives,
                   std::string& result) {
  int drive = drives.current_drive;
  std::string rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    if (!is_letter(path[0])) return false;
    drive = (path[0] & ~0x20) - 'A';
    rest = path.substr(2);
  }
  if (drive < 0 || drive >= 26 || ((drives.mapped >> drive) & 1) == 0) {
    return false;
  }
  std::vector<std::string> parts;
  if (rest.empty() || !is_separator(rest[0])) {
    if (drives.current_directory) walk(drives.current_directory(drive + 1), parts);
  }
  walk(rest, parts);

  std::string out(1, static_cast<char>('A' + drive));
  out += ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '\\';
    out += parts[i];
  }
  result = out;
  return true;
}

}  // namespace zelk
