#pragma once
// Field formatters: numbers and names as fixed-width text, kept in one
// 256-byte ring so that a line can be built from several fields without
// allocating. A result stays intact until the ring wraps over it.

#include <cstdint>

namespace zelk {

inline constexpr int kFormatRingBytes = 256;

// Reserves width characters plus a NUL in the ring (the ring rule) and
// returns the place; the caller fills exactly width characters.
char* ring_reserve(int width);
// Puts the ring cursor back to 0 (a new run, or a test).
void reset_format_ring();
// Start of the ring storage, for tests of the ring rule.
const char* format_ring_base();

// text padded with spaces to width; a longer text is returned itself.
const char* text_field(const char* text, int width);
// exactly width upper-case hex digits of the low width nibbles.
const char* hex_field(uint32_t value, int width);
// exactly width decimal digits of value modulo 10^width.
const char* zero_field(uint16_t value, int width);
// decimal digits right-aligned in at least width characters, never cut.
const char* number_field(uint32_t value, int width);

}  // namespace zelk
