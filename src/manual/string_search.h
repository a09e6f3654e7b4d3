#pragma once
// The manual mode's string search: the free clusters after a candidate,
// tested one by one for a typed text, and the escapes of that text.

#include <cstdint>

#include "volume/drive_context.h"

namespace zelk {

// Searches the clusters after start (free ones, and bad ones too while
// ignore_skip_cluster is set) for text. A waiting key is taken at the
// first cluster and then every 256 KB; ESC stops the search there, others
// are thrown away. Returns the cluster where the text was found or ESC
// stopped the search, its bytes in current_buffer but its class not judged;
// start after "--string not found, hit any key-->" and a key.
Cluster search_forward(RecoveryContext& context, const char* text,
                       Cluster start);
// Whether the bytes of text (at least one) lie wholly within the first
// length bytes of buffer.
bool find_text_in_buffer(const uint8_t* buffer, const char* text,
                         uint32_t length);
// In place: "\n" gives a line feed, "\\" one backslash; any other escaped
// character and a trailing backslash are dropped.
void unescape_search_text(char* text);

}  // namespace zelk
