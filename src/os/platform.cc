/*
 * Keeps the pointer to the platform in force, and the text fallback and country choice that need
 * no particular system. Scopes swap the pointer and put the former back, so nested ones must end
 * in reverse order.
 */
#include "os/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelk {
namespace {
Platform* current = nullptr;
}

Platform& platform() {
  if (current == nullptr) {
    std::fputs("zelk: no platform\n", stderr);
    std::abort();
  }
  return *current;
}

void Platform::write_console_utf8(const char* text, size_t length) {
  if (utf8_locale()) {
    write_console(text, length);
    return;
  }
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // One "?" per character: at its first byte, none for the rest.
    if (b < 0x80) {
      shown += static_cast<char>(b);
    } else if (b >= 0xC0) {
      // C3h A9h, one character, gives one "?": C3h adds it and A9h adds nothing.
      shown += '?';
    }
  }
  write_console(shown.data(), shown.size());
}

Platform* platform_if_any() { return current; }

PlatformScope::PlatformScope(Platform& p) : previous_(current) { current = &p; }
PlatformScope::~PlatformScope() { current = previous_; }

int country_from_locale(const char* lc_all, const char* lc_ctype,
                        const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && value[0] != '\0') {
      // The first non-empty value decides alone: LC_ALL "C" with LANG "ja_JP" gives 1.
      return std::strncmp(value, "ja_JP", 5) == 0 ? kCountryJapan
                                                  : kCountryDefault;
    }
  }
  return kCountryDefault;
}

}  // namespace zelk
