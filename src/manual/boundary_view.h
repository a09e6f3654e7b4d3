#pragma once
// The boundary between two clusters: the tail of the last chained cluster
// and the head of a candidate, each as text or as a hex dump, and the two
// printers behind them. The text printer carries its column and a pending
// Shift-JIS lead byte from the tail to the head through the context.

#include <cstdint>

#include "console/fields.h"
#include "console/settings.h"

#include "volume/drive_context.h"

namespace zelk {

// Bytes of a text tail and the most of a text head.
inline constexpr uint32_t kTextViewBytes = 192;
// Bytes of a dump tail (ten lines) and the most of a dump head.
inline constexpr uint32_t kDumpViewBytes = 160;

// Prints count bytes as text, starting at column with a pending lead byte,
// and hands back where the text stopped. Returns the screen lines used: the
// distance from the first line to the line the cursor ends on. Stops at a
// line feed when a key is waiting, leaving the key unread.
uint32_t print_as_text(const Settings& settings, const uint8_t* bytes, uint32_t count, int16_t& column,
                       uint16_t& lead_byte);
// The same for UTF-8 text, on a UTF-8 locale: continuation bytes that open
// the bytes and a sequence cut at their end are left out.
uint32_t print_as_utf8(const Settings& settings, const uint8_t* bytes,
                       uint32_t count, int16_t& column);
// Prints count bytes as a hex dump of 16-byte lines with a "--more--" pager.
// available is the number of buffer bytes from bytes on: a last short line
// shows the bytes after count as they lie, never past the buffer. Returns
// the screen lines used; stops before a line when a key is waiting.
uint32_t print_as_dump(const Settings& settings, const uint8_t* bytes, uint32_t count,
                       uint32_t available);

// Shows the start of current_buffer (at most length bytes); returns the
// screen lines used. Reads but never changes the carried view state.
uint32_t show_cluster_head(RecoveryContext& context, int64_t length);
// Shows the end of previous_buffer and leaves the view state where its
// text stopped (0 and 0 after a dump).
void show_cluster_tail(RecoveryContext& context);

// Double-byte codes 8540h..869Eh occupy one screen column, not two.
bool is_half_width_code(uint16_t code);
// "1st", "22nd", "113th" right-aligned in at least width characters, in
// the format ring.
Field ordinal_field(int32_t value, int width);

}  // namespace zelk
