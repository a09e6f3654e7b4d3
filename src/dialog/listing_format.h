#pragma once
// The listing for scripts (-q --format=json, --format=csv): one record per
// recoverable entry with stable field names, names in UTF-8. The fields
// are documented in the README and the manual; add new ones at the end.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/short_name_text.h"
#include "volume/directory.h"
#include "os/code_page.h"

namespace zelk {

enum class ListingFormat { kText, kJson, kCsv };

// "json", "csv" or "text"; false for anything else.
bool parse_listing_format(std::string_view name, ListingFormat& format);

// The listing's format for the rest of the run (-q reads it).
void set_listing_format(ListingFormat format);
ListingFormat listing_format();

// Text for a JSON string (without the quotes) and a CSV field (quoted
// where RFC 4180 needs it).
std::string json_escaped(std::string_view utf8);
std::string csv_field(std::string_view utf8);

// The CSV header line; with_directory adds the "directory" column.
void write_listing_header(bool with_directory);
// Entry i of the list as one record line. directory: the DOS path of the
// entry's directory in UTF-8, ending in a backslash; with_directory puts
// it in its own field too (--recursive).
void write_listing_record(const DriveContext& context,
                          const DirectoryList& list, uint32_t i,
                          const std::string& directory, bool with_directory);

}  // namespace zelk
