#pragma once
// A short name as the systems that read FAT show it, for the names the
// host gets (copy-out, the mounted view, the lost folders): Windows, Linux
// and mtools show a base or an extension in lower case when byte 12 of
// the entry asks for it (08h, 10h), as they write "readme.txt".

#include <cstdint>
#include <string>

#include "os/code_page.h"
#include "volume/directory.h"

namespace zelk {

// NAME.EXT of entry i in the code page's bytes: a deleted mark E5h as "_",
// a stored 05h as E5h, and the flagged parts in lower case, each letter
// whose lower case the code page holds (ASCII, accented, Greek, Cyrillic,
// full-width; the trail byte of a Shift-JIS pair is no letter).
std::string short_name_as_written(const DirectoryList& list, uint32_t i,
                                  const CodePage& page);

}  // namespace zelk
