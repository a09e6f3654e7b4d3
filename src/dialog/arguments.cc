#include "dialog/arguments.h"

#include <cstdint>

#include "console/settings.h"
#include "console/short_name_text.h"
#include "console/utf16_text.h"
#include "os/code_page.h"
#include "os/cp932.h"
#include "os/platform.h"

namespace zelk {

namespace {

constexpr char kNoShortCharacter = 0x7F;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string shift_jis_to_utf16(const std::string& bytes, Cp932Codec& codec) {
  // U+FFFF matches no character of a long name.
  return cp932_to_utf16(bytes, codec, 0xFFFF);
}

std::string utf16_to_shift_jis(const std::u16string& text, Cp932Codec& codec) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    const std::string bytes = codec.from_unicode(cp);
    out += bytes.empty() ? std::string(1, kNoShortCharacter) : bytes;
  }
  return out;
}

// Splits at backslashes and slashes, applying "." and ".." the way the
// DOS path parse does, so that the components line up with its own.
void walk(const std::u16string& text, std::vector<std::u16string>& parts) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && !is_separator(text[j])) ++j;
    const std::u16string component = text.substr(i, j - i);
    if (component == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!component.empty() && component != u".") {
      parts.push_back(component);
    }
    i = j + 1;
  }
}

}  // namespace

ArgumentForms argument_forms(const DriveMap& drives, const Settings& settings,
                             const std::string& argument) {
  Cp932Codec codec;
  ArgumentForms forms;
  std::u16string wide;
  const CodePage& page = settings.short_names;
  if (platform().utf8_locale() && utf8_to_utf16(argument, wide)) {
    if (page.single_byte()) {
      // Short names hold upper-case letters; ASCII is raised by the parse.
      std::u16string upper;
      for (const char16_t c : wide) {
        const char32_t folded = c < 0x80 ? c : fold_case(c);
        upper += folded <= 0xFFFF ? static_cast<char16_t>(folded) : c;
      }
      forms.short_form = utf16_to_code_page(page, upper);
    } else {
      forms.short_form = utf16_to_shift_jis(wide, codec);
    }
  } else if (page.single_byte()) {
    forms.short_form = argument;
    wide = code_page_to_utf16(page, argument);
  } else {
    forms.short_form = argument;
    wide = shift_jis_to_utf16(argument, codec);
  }

  int drive = drives.current_drive();
  std::u16string rest = wide;
  if (rest.size() >= 2 && rest[1] == u':') {
    drive = (rest[0] & ~0x20) - 'A';
    rest = rest.substr(2);
  }
  std::vector<std::u16string> parts;
  if (rest.empty() || !is_separator(rest[0])) {
    if (drive >= 0 && drive < 26) {
      walk(shift_jis_to_utf16(drives.current_directory(drive + 1), codec),
           parts);
    }
  }
  // The name is what follows the last separator; a name of dots and
  // spaces at the end is no part of it, as on every FAT system.
  const size_t cut = rest.find_last_of(u"\\/");
  std::u16string name = cut == std::u16string::npos ? rest : rest.substr(cut + 1);
  walk(cut == std::u16string::npos ? std::u16string() : rest.substr(0, cut),
       parts);
  if (name == u"." || name == u"..") {
    walk(name, parts);
    name.clear();
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
    name.pop_back();
  }
  forms.long_directories = std::move(parts);
  forms.long_name = std::move(name);
  return forms;
}

}  // namespace zelk
