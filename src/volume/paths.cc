/*
 * Turns a file argument into the fixed, NUL-terminated fields of a PathSpec. resolve_full_path
 * completes a bare drive or a closing separator with a wildcard and has the drive map make the
 * name canonical; parse_path then cuts that one text at its last separator and first dot. The
 * pieces go through copy_field, which ends the work rather than shorten a text.
 */
#include "volume/paths.h"

#include <cstring>
#include <string>
#include <string_view>

#include "volume/volume_status.h"
#include "os/platform.h"
#include "os/shift_jis.h"

namespace zelk {

namespace {

constexpr size_t kPathBytes = 80;

[[noreturn]] void path_too_long() {
  fail_volume(VolumeProblem::kPathTooLong);
}

// Copies text into a field of size bytes, NUL included, or refuses it.
void copy_field(char* field, size_t size, const char* text, size_t length) {
  // A text exactly as long as the field is refused too, because its NUL would not fit: a 13-byte
  // field takes at most 12 characters.
  if (length >= size) path_too_long();
  std::memcpy(field, text, length);
  field[length] = '\0';
}

void copy_field(char* field, size_t size, const std::string& text) {
  copy_field(field, size, text.data(), text.size());
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void upcase_path(char* text) {
  for (uint8_t* p = reinterpret_cast<uint8_t*>(text); *p != 0; ++p) {
    if (is_sjis_pair(p[0], p[1])) {
      ++p;  // a Shift-JIS pair: its trail byte may look like a letter
    } else if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<uint8_t>(*p - 'a' + 'A');
    }
  }
}

void resolve_full_path(const DriveMap& drives, const char* argument,
                       char result[80]) {
  std::string work = argument;
  size_t length = work.size();
  bool drive_only = length == 2 && is_letter(work[0]) && work[1] == ':';
  // A trail byte 5Ch at the end is half of a name's last character.
  const size_t last = sjis_find_last_separator(work);
  // An empty argument has to be ruled out first: its length - 1 wraps to npos, the value that
  // means no separator, and would count as a closing one.
  if (drive_only || (length > 0 && last == length - 1)) {
    work += "*.*";
  }
  result[0] = '\0';
  // Long names make arguments longer than their 8.3 forms: only the
  // canonical name has to fit.
  std::string resolved;
  if (drives.canonical_path(work, resolved)) {
    copy_field(result, kPathBytes, resolved);
  }
}

void parse_path(PathSpec& parsed, const DriveMap& drives,
                const char* argument) {
  parsed = PathSpec{};
  char text[kPathBytes];
  resolve_full_path(drives, argument, text);
  std::memcpy(parsed.full_path, text, sizeof parsed.full_path);

  size_t cut = sjis_find_last_separator(text);
  // An unresolved argument arrives here as an empty text. The second reset also clears full_path,
  // so the caller sees drive -1 and empty fields.
  if (cut == std::string_view::npos) {
    parsed = PathSpec{};
    return;
  }
  const char* separator = text + cut;

  parsed.drive = static_cast<int16_t>(upper(text[0]) - 'A');
  // A separator at index 2 is the root's own. C:\DOS\A.TXT is cut at 6 and leaves the four
  // characters \DOS, while C:\A.TXT is cut at 2.
  if (cut > 2) {
    copy_field(parsed.directory, sizeof parsed.directory, text + 2, cut - 2);
  } else {
    copy_field(parsed.directory, sizeof parsed.directory, "\\", 1);
  }

  const char* name = separator + 1;
  size_t name_length = std::strlen(name);
  if (name_length > 0 && name[name_length - 1] == '.') --name_length;
  copy_field(parsed.file_name, sizeof parsed.file_name, name, name_length);

  const char* dot = std::strchr(parsed.file_name, '.');
  size_t base_length = dot == nullptr
                           ? std::strlen(parsed.file_name)
                           : static_cast<size_t>(dot - parsed.file_name);
  copy_field(parsed.base_name, sizeof parsed.base_name, parsed.file_name,
             base_length);
  if (dot != nullptr) {
    copy_field(parsed.extension, sizeof parsed.extension, dot + 1,
               std::strlen(dot + 1));
  }
}

}  // namespace zelk
