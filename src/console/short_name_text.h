#pragma once
// Short names as text: their bytes in the code page's characters, for a
// UTF-8 listing and for the host's file names.

#include <string>
#include <string_view>

#include "os/code_page.h"
#include "os/cp932.h"

namespace zelk {

// Code page 932 bytes as UTF-16; a byte or a pair that is no character
// becomes unknown.
std::u16string cp932_to_utf16(std::string_view bytes, Cp932Codec& codec,
                              char32_t unknown);

// Short-name bytes in the code page's characters (Shift-JIS for 932); a
// byte that begins no character becomes U+FFFD.
std::u16string short_bytes_to_utf16(const CodePage& page,
                                    std::string_view bytes);

}  // namespace zelk
