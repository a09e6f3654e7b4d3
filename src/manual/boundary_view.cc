/*
 * Prints the end of one cluster and the start of another so that a reader can judge whether the
 * second continues the first. show_cluster_tail goes first and leaves in the context the column
 * where its text stopped and any unpaired Shift-JIS lead byte. show_cluster_head picks up from
 * there but works on copies, so several clusters can be tried after the same tail. The class of
 * each buffer chooses between the UTF-8, text and hex dump printers, which return the number of
 * screen lines they used.
 */
#include "manual/boundary_view.h"

#include <algorithm>

#include "chain/classify.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "os/platform.h"
#include "os/shift_jis.h"

namespace zelk {
namespace {

// ASCII plus the single-byte range Shift-JIS uses for half-width katakana. Lead bytes of two-byte
// characters fall outside it and are tested for separately.
bool is_printable(uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0xA0 && b <= 0xDF);
}

// The width at which the screen wraps a line. On a terminal it is read anew
// for every view, so that the line counts (and the dialog's cursor-up)
// follow a resized window.
int view_width() {
  Platform& p = platform();
  if (!p.screen_is_terminal()) return 80;
  int columns = p.screen_columns();
  return columns > 0 ? columns : 80;
}

// UTF-8 text is text on a UTF-8 locale; elsewhere UTF-8 that is not
// Shift-JIS text as well is dumped, as its bytes would be mojibake.
bool shown_as_utf8(uint16_t code) {
  // Tests one bit, so a buffer that passes as both UTF-8 and another text class counts here as
  // UTF-8. Callers ask this before shown_as_text, which would accept such a buffer too.
  return (code & UTF8_TEXT) != 0 && platform().utf8_locale();
}
bool shown_as_text(uint16_t code) { return code != 0 && code != UTF8_TEXT; }

void put_hex_byte(uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  put_char_direct(static_cast<uint8_t>(digits[b >> 4]));
  put_char_direct(static_cast<uint8_t>(digits[b & 15]));
}

}  // namespace

namespace {

// A tab or a carriage return moves the text view's column; true when b was
// one of them.
bool move_column(uint8_t b, int tab, int& column) {
  if (b == '\t') {
    // Puts out at least one space, even on a tab stop: with tab 8, column 3 moves to 8 and column
    // 8 to 16. The tab must not be 0 because of the remainder; both callers raise it to at least
    // 1.
    do {
      put_char_direct(' ');
      ++column;
    } while (column % tab != 0);
    return true;
  }
  if (b == '\r') {
    column = 0;
    put_char_direct('\r');
    return true;
  }
  return false;
}

}  // namespace

// Two-byte codes that nevertheless fill a single column; print_as_text needs this to keep its
// column right.
bool is_half_width_code(uint16_t code) {
  return code >= 0x8540 && code <= 0x869E;
}

uint32_t print_as_text(const Settings& settings, const uint8_t* bytes,
                       uint32_t count, int16_t& column_io, uint16_t& lead_io) {
  const int width = view_width();
  const int tab = settings.tab_width > 0 ? settings.tab_width : 1;
  int column = column_io > 0 ? column_io : 0;
  uint8_t lead = static_cast<uint8_t>(lead_io);
  uint32_t lines = 0;

  // Indents to the column where the previous view stopped, so the text lines up as its
  // continuation.
  for (int i = 0; i < column; ++i) put_char_direct(' ');
  if (lead != 0) {
    put_data_direct(lead);
    ++column;
    lead = 0;
  }

  // Every return passes through this, so the caller gets the current column and a lead byte still
  // waiting for its partner.
  auto hand_back = [&] {
    column_io = static_cast<int16_t>(column);
    lead_io = lead;
  };

  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (move_column(b, tab, column)) {
      // a tab or a carriage return, shown
    } else if (b == '\n') {
      // Keys are looked for at line feeds only. A waiting key ends the view with the lines counted
      // so far and without the closing newline.
      if (key_waiting()) {
        hand_back();
        return lines;
      }
      ++lines;
      console << "\r";
      column = 0;
      put_char_direct('\n');
    } else if (lead != 0) {
      put_data_direct(lead);
      put_data_direct(b);
      column += is_half_width_code(static_cast<uint16_t>(lead << 8 | b)) ? 1 : 2;
      lead = 0;
    } else if (is_sjis_lead_byte(b)) {
      // Held back until the next byte arrives, so that both halves go out together; at the end of
      // the buffer it is handed back through lead_io.
      lead = b;
    } else if (is_printable(b)) {
      put_data_direct(b);
      ++column;
    }
    // A line filled exactly to the width has not wrapped yet: at width 80, column 80 stays, while
    // column 81 adds a line and becomes 1. It loops because a wide tab setting can cross several
    // lines at once.
    while (column > width) {
      ++lines;
      column -= width;
    }
  }
  // Covers an empty buffer, where the loop above never ran, with a column carried in that is
  // beyond the width.
  while (column > width) {
    ++lines;
    column -= width;
  }
  console << "\n";
  hand_back();
  return lines + 1;
}

namespace {

// Columns of a character on the screen: two for the wide East Asian ranges
// and the emoji, one for the rest.
int utf8_columns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                    (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The length of the well-formed sequence at bytes[i], or 0.
uint32_t utf8_sequence(const uint8_t* bytes, uint32_t i, uint32_t count,
                       char32_t& code_point) {
  const uint8_t b = bytes[i];
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so none of
  // them starts a sequence.
  const uint32_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  // A sequence cut off by the end of the buffer counts as malformed, which also keeps the reads
  // below within count.
  if (n == 0 || i + n > count) return 0;
  // The shift leaves just the payload bits of the first byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4
  // bytes. E3 81 82 gives 3, then 0xC1, then 0x3042.
  char32_t c = b & (0x7F >> n);
  for (uint32_t k = 1; k < n; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (bytes[i + k] & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong; surrogates are refused as well.
  const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < lowest[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  code_point = c;
  return n;
}

}  // namespace

uint32_t print_as_utf8(const Settings& settings, const uint8_t* bytes,
                       uint32_t count, int16_t& column_io) {
  const int width = view_width();
  const int tab = settings.tab_width > 0 ? settings.tab_width : 1;
  int column = column_io > 0 ? column_io : 0;
  uint32_t lines = 0;
  for (int i = 0; i < column; ++i) put_char_direct(' ');
  auto wrap = [&] {
    while (column > width) {
      ++lines;
      column -= width;
    }
  };

  // A buffer may begin in the middle of a character, so leading continuation bytes are skipped
  // without taking a column. Unlike the Shift-JIS view, nothing of a split character is carried
  // from one buffer to the next.
  uint32_t i = 0;
  while (i < count && (bytes[i] & 0xC0) == 0x80) ++i;
  while (i < count) {
    const uint8_t b = bytes[i];
    char32_t c = 0;
    uint32_t n = 0;
    if (move_column(b, tab, column)) {
      // a tab or a carriage return, shown
    } else if (b == '\n') {
      if (key_waiting()) {
        column_io = static_cast<int16_t>(column);
        return lines;
      }
      ++lines;
      console << "\r";
      column = 0;
      put_char_direct('\n');
    } else if (b >= 0x20 && b <= 0x7E) {
      put_data_direct(b);
      ++column;
    } else if ((n = utf8_sequence(bytes, i, count, c)) != 0) {
      platform().put_utf8_direct(reinterpret_cast<const char*>(bytes + i), n);
      column += utf8_columns(c);
      // The whole sequence is consumed here, so the single step at the end of the loop has to be
      // bypassed.
      i += n;
      wrap();
      continue;
    }
    // Reached by bytes of no valid sequence too; they are passed over one at a time and show
    // nothing.
    ++i;
    wrap();
  }
  wrap();
  console << "\n";
  column_io = static_cast<int16_t>(column);
  return lines + 1;
}

// count sets how many lines are printed, available how many bytes may be read. When available is
// larger, the last line is filled with the bytes that follow count; positions past available stay
// blank.
uint32_t print_as_dump(const Settings& settings, const uint8_t* bytes,
                       uint32_t count, uint32_t available) {
  // Dump lines plus the closing blank line.
  const uint32_t total = (count + 15) / 16 + 1;
  // A page of 0 lines would never pause; page every line instead.
  const uint32_t page =
      settings.screen_lines > 2 ? static_cast<uint32_t>(settings.screen_lines - 1) : 1;
  const bool japanese = settings.japanese_console != 0;
  bool carry = false;
  uint32_t printed = 0;

  for (uint32_t offset = 0; offset < count; offset += 16) {
    // A waiting key stops the dump between lines, and the lines actually printed are returned.
    if (key_waiting()) return printed;

    for (uint32_t k = 0; k < 16; ++k) {
      if (k == 8) {
        put_char_direct('-');
        put_char_direct(' ');
      }
      if (offset + k < available) {
        put_hex_byte(bytes[offset + k]);
      } else {
        put_char_direct(' ');
        put_char_direct(' ');
      }
      put_char_direct(' ');
    }
    put_char_direct(':');
    put_char_direct(' ');

    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t pos = offset + k;
      if (carry) {
        // Its byte closed the line before, with the lead byte.
        put_char_direct(' ');
        carry = false;
        continue;
      }
      if (pos >= available) {
        put_char_direct(' ');
        continue;
      }
      const uint8_t b = bytes[pos];
      if (!japanese) {
        if (b >= 0x20 && b <= 0x7E) {
          put_data_direct(b);
        } else {
          put_char_direct('.');
        }
        continue;
      }
      // Both bytes must be readable for a pair. At k 5 it fills cells 5 and 6, and the extra step
      // skips the second; at k 15 the trail byte belongs to the next line but is printed here, and
      // carry blanks its cell there.
      if (is_sjis_lead_byte(b) && pos + 1 < available &&
          is_sjis_trail_byte(bytes[pos + 1])) {
        put_data_direct(b);
        put_data_direct(bytes[pos + 1]);
        if (k == 15) {
          carry = true;
        } else {
          ++k;
        }
      } else if (is_printable(b)) {
        put_data_direct(b);
      } else {
        highlight << ".";
      }
    }

    console << "\n";
    ++printed;
    // The page is one line less than the screen, leaving room for the prompt: 25 lines pause after
    // 24, 48 and so on. The carriage return afterwards lets the next line overwrite it.
    if (printed % page == 0) {
      highlight << "--more--";
      if (wait_choice(" q") == 'q') return total;
      console << "\r";
    }
  }
  console << "\n";
  return total;
}

void show_cluster_tail(RecoveryContext& context) {
  // Cleared first because the dump sets neither and the UTF-8 view has no lead byte; values from
  // an earlier tail would otherwise shift the next head.
  context.view_column = 0;
  context.view_lead_byte = 0;
  const uint32_t cluster = context.cluster_bytes;
  const uint8_t* buffer = context.previous_buffer.get();
  // A cluster smaller than the view is shown from its start.
  if (shown_as_utf8(context.previous_class)) {
    const uint32_t n = std::min(kTextViewBytes, cluster);
    print_as_utf8(settings_of(context), buffer + (cluster - n), n,
                  context.view_column);
  } else if (shown_as_text(context.previous_class)) {
    const uint32_t n = std::min(kTextViewBytes, cluster);
    print_as_text(settings_of(context), buffer + (cluster - n), n,
                  context.view_column, context.view_lead_byte);
  } else {
    const uint32_t n = std::min(kDumpViewBytes, cluster);
    // The view ends where the cluster ends, so no bytes beyond n are available to fill a last
    // line.
    print_as_dump(settings_of(context), buffer + (cluster - n), n, n);
  }
}

uint32_t show_cluster_head(RecoveryContext& context, int64_t length) {
  const int64_t cluster = context.cluster_bytes;
  // A negative length becomes 0 and a long one stops at the cluster. With 0 each printer puts out
  // just its closing newline and returns 1.
  const int64_t wanted = std::clamp<int64_t>(length, 0, cluster);
  const uint8_t* buffer = context.current_buffer.get();
  if (shown_as_utf8(context.current_class)) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kTextViewBytes, wanted));
    int16_t column = context.view_column;
    return print_as_utf8(settings_of(context), buffer, n, column);
  }
  if (shown_as_text(context.current_class)) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kTextViewBytes, wanted));
    int16_t column = context.view_column;
    uint16_t lead = context.view_lead_byte;
    return print_as_text(settings_of(context), buffer, n, column, lead);
  }
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kDumpViewBytes, wanted));
  // Passing the whole cluster as available shows what follows the file's end on its last line: a
  // length of 5 prints one line with all 16 bytes, given a cluster at least that large.
  return print_as_dump(settings_of(context), buffer, n, static_cast<uint32_t>(cluster));
}

Field ordinal_field(int32_t value, int width) {
  // Negative values are shown as 0.
  const uint32_t v = value > 0 ? static_cast<uint32_t>(value) : 0;
  const char* suffix = "th";
  const uint32_t last_two = v % 100;
  const uint32_t last = v % 10;
  // 10 to 19 keep "th" in every hundred, giving 11th and 112th, but 21st and 102nd.
  if (!(last_two >= 10 && last_two <= 19)) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  std::string out = std::to_string(v) + suffix;
  // Pads on the left and never shortens: 21 at width 6 becomes two spaces and 21st, while a longer
  // result overruns the width.
  if (static_cast<int>(out.size()) < width) {
    out.insert(0, static_cast<size_t>(width) - out.size(), ' ');
  }
  return Field(std::move(out));
}

}  // namespace zelk
