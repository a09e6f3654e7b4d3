#include "os/linux/sjis_display.h"

#include <cstring>
#include <cwchar>
#include <locale.h>

#include "os/utf8.h"

namespace zelk {

namespace {

constexpr uint8_t kEsc = 0x1B;
// An escape sequence longer than this is no sequence of the program's own;
// it goes out as it came.
constexpr size_t kLongestSequence = 32;

locale_t width_locale() {
  // Every UTF-8 locale of glibc shares one width table; C.UTF-8 is always
  // there, the user's own locale is the fallback.
  static locale_t locale = [] {
    // Made once and kept to the end of the program. When both attempts fail, terminal_width
    // answers -1.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (l == locale_t{}) l = newlocale(LC_CTYPE_MASK, "", locale_t{});
    return l;
  }();
  return locale;
}

}  // namespace

SjisDisplay::SjisDisplay(TerminalCharset charset, bool terminal)
    : charset_(charset), terminal_(terminal) {}

int SjisDisplay::terminal_width(char32_t code_point) {
  locale_t l = width_locale();
  if (l == locale_t{}) return -1;
  // uselocale changes the calling thread alone, and the earlier locale is put back right after the
  // query.
  locale_t before = uselocale(l);
  int w = wcwidth(static_cast<wchar_t>(code_point));
  uselocale(before);
  return w;
}

void SjisDisplay::write(const uint8_t* bytes, size_t length,
                        std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    if (escape_.empty() && lead_ == 0) {
      // A run of ASCII that starts no sequence passes as it is; where no
      // sequence is read, eight bytes are looked at a time.
      size_t end = i;
      if (!terminal_) {
        for (uint64_t word = 0; end + 8 <= length; end += 8) {
          std::memcpy(&word, bytes + end, 8);
          if ((word & 0x8080808080808080u) != 0) break;
        }
      }
      while (end < length && bytes[end] < 0x80 &&
             (bytes[end] != kEsc || !terminal_)) {
        ++end;
      }
      if (end > i) {
        out.append(reinterpret_cast<const char*>(bytes + i), end - i);
        i = end - 1;
        continue;
      }
    }
    uint8_t b = bytes[i];
    if (escape_.empty()) {
      ground(b, out);
    } else if (escape_.size() == 1) {
      if (b == '[') {
        escape_ += '[';
      } else {
        out += escape_;
        escape_.clear();
        ground(b, out);
      }
    } else if (b >= 0x20 && b <= 0x3F && escape_.size() < kLongestSequence) {
      escape_ += static_cast<char>(b);
    } else if (b >= 0x40 && b <= 0x7E) {
      escape_ += static_cast<char>(b);
      sequence_done(out);
    } else {
      out += escape_;
      escape_.clear();
      ground(b, out);
    }
  }
}

void SjisDisplay::sequence_done(std::string& out) {
  char final_byte = escape_.back();
  // "ESC [10A" has 5 bytes, so 2 are taken from position 2: "10". At least 3 bytes are held here,
  // so the count cannot wrap.
  std::string parameters = escape_.substr(2, escape_.size() - 3);
  bool cursor_move = final_byte >= 'A' && final_byte <= 'D';
  // "0" and "00" are dropped. An empty parameter is passed on, as it means one step.
  if (cursor_move && !parameters.empty() &&
      parameters.find_first_not_of('0') == std::string::npos) {
    // The DOS driver moved nothing here; xterm would move one.
  } else if (final_byte == 'J' && parameters == "2") {
    out += escape_;
    out += "\x1b[H";
  } else {
    out += escape_;
  }
  escape_.clear();
}

void SjisDisplay::ground(uint8_t b, std::string& out) {
  if (lead_ != 0) {
    uint8_t lead = lead_;
    // Cleared first, so that a control byte can go on below as an ordinary byte.
    lead_ = 0;
    if (b < 0x20) {
      // A control byte is never half of a character: the lead byte alone is
      // shown, the control keeps its meaning.
      out += '?';
    } else {
      pair(lead, b, out);
      return;
    }
  }
  const bool c1 = b >= 0x80 && b <= 0x9F;
  // For a file or pipe ESC falls to the next branch and passes as any byte below 80h.
  if (b == kEsc && terminal_) {
    escape_ = static_cast<char>(kEsc);
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else if (charset_ == TerminalCharset::kOther) {
    out += c1 ? '?' : static_cast<char>(b);
  } else if (is_cp932_lead_byte(b)) {
    lead_ = b;
  } else if (charset_ == TerminalCharset::kShiftJis) {
    out += c1 ? '?' : static_cast<char>(b);
  } else {
    character(&b, 1, 1, out);
  }
}

void SjisDisplay::pair(uint8_t lead, uint8_t trail, std::string& out) {
  // Counted before the trail byte is checked, so a bad pair still fills its columns with "?".
  int columns = is_one_column_pair(lead, trail) ? 1 : 2;
  if (!is_cp932_trail_byte(trail)) {
    out.append(static_cast<size_t>(columns), '?');
    return;
  }
  if (charset_ == TerminalCharset::kShiftJis) {
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
    return;
  }
  const uint8_t bytes[2] = {lead, trail};
  character(bytes, 2, columns, out);
}

void SjisDisplay::character(const uint8_t* bytes, size_t length, int columns,
                            std::string& out) {
  char32_t cp = 0;
  int width = -1;
  // The user-defined area maps to private use: nothing a terminal can show.
  if (codec_.to_unicode(bytes, length, cp) && !(cp >= 0xE000 && cp <= 0xF8FF)) {
    width = terminal_width(cp);
  }
  // No width, zero width or too many columns would shift the rest of the line, so "?" fills the
  // place.
  if (width < 1 || width > columns) {
    out.append(static_cast<size_t>(columns), '?');
    return;
  }
  append_utf8(cp, out);
  // A character counted as 2 columns but shown in 1 gets one space.
  out.append(static_cast<size_t>(columns - width), ' ');
}

void SjisDisplay::write_utf8(const char* text, size_t length,
                             std::string& out) {
  finish(out);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    const uint8_t b = bytes[i];
    // For E3 81 82, n is 3 and the mask 0Fh leaves 3; the two following bytes make it C1h, then
    // 3042h. A stray continuation byte gives n = 0.
    size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    bool whole = n != 0 && i + n <= length;
    for (size_t k = 1; whole && k < n; ++k) {
      whole = (bytes[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (!whole) {
      out += '?';
      // Only one byte is skipped, so a good character right after a broken one is kept.
      ++i;
      continue;
    }
    // Controls below 80h have no width either, but they pass, line ends among them.
    if (cp >= 0x80 && terminal_width(cp) < 0) {
      out += '?';
    } else {
      out.append(text + i, n);
    }
    i += n;
  }
}

void SjisDisplay::finish(std::string& out) {
  out += escape_;
  escape_.clear();
  if (lead_ != 0) out += '?';
  lead_ = 0;
}

}  // namespace zelk
