/*
 * Turns entries of a directory list into JSON or CSV records for scripts. The chosen format sits
 * in one file-wide variable, which has to be set before the first header or record is written. For
 * each entry record_of gathers the fields in a Record, converting names to UTF-8 and looking into
 * the first cluster to tell what it holds; write_listing_record then only formats that Record and
 * writes it as one line. The CSV header and the record code spell out the same column order
 * separately, so they must change together.
 */
#include "dialog/listing_format.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "console/streams.h"
#include "console/utf16_text.h"
#include "volume/drive_context.h"
#include "volume/long_name.h"
#include "volume/sector_io.h"
#include "dialog/first_cluster_kind.h"
#include "dialog/first_letter_guess.h"
#include "os/cp932.h"
#include "os/shift_jis.h"
#include "os/platform.h"

namespace zelk {

namespace {

ListingFormat g_format = ListingFormat::kText;

// Enough of a cluster to judge what it holds.
constexpr uint32_t kKindBytes = 4096;

// Unpacks the packed DOS date and time: years count from 1980 and seconds are stored in steps of
// two. A time of 0x6B2F gives hour 13, minute 25 and 15 * 2 = 30 seconds, so 13:25:30. The fields
// are not range-checked: a date of 0 comes out as 1980-00-00.
std::string iso_date_time(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu,
                static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu,
                (time & 0x1Fu) * 2u);
  return text;
}

// The result has six places in a fixed order with '-' for a clear bit, so 0x21 gives "a----o".
std::string attribute_letters(uint8_t attribute) {
  static const struct {
    uint8_t bit;
    char letter;
  } kLetters[] = {{0x20, 'a'}, {0x10, 'd'}, {0x08, 'v'},
                  {0x04, 's'}, {0x02, 'h'}, {0x01, 'o'}};
  std::string out;
  for (const auto& a : kLetters) out += (attribute & a.bit) != 0 ? a.letter : '-';
  return out;
}

struct Record {
  std::string path, long_name, short_name, modified, attributes, holds;
  std::string directory;
  std::string guess;  // the first letter the names beside it give
  uint32_t size = 0;
  Cluster first = 0;
  std::vector<Cluster> candidates;
  bool first_free = false;
};

Record record_of(const DriveContext& context, const DirectoryList& list,
                 uint32_t i, const std::string& directory) {
  Record r;
  const CodePage& page = settings_of(context).short_names;
  std::string short_bytes = format_entry_name(list, i);
  // Has to happen before the conversion below: left in place, the mark would be read as a
  // character of the code page, in Shift-JIS even as the first half of a two-byte one.
  if (!short_bytes.empty() && static_cast<uint8_t>(short_bytes[0]) == kDeletedMark) {
    short_bytes[0] = '?';
  }
  r.short_name = utf16_to_utf8(short_bytes_to_utf16(page, short_bytes));
  const std::optional<DeletedLongName> long_name = deleted_long_name(list, i);
  if (long_name) r.long_name = utf16_to_utf8(long_name->text);
  // A long name still has its first character, so a guess is made only without one; 0 means there
  // is no guess.
  const uint8_t guessed = long_name ? 0 : guess_first_letter(list, i);
  if (guessed != 0) r.guess = std::string(1, static_cast<char>(guessed));
  r.directory = directory;
  r.path = directory + (long_name ? r.long_name : r.short_name);
  r.size = entry_size(list, i);
  r.modified = iso_date_time(entry_date(list, i), entry_time(list, i));
  r.attributes = attribute_letters(entry_attribute(list, i));
  r.first = entry_first_cluster(list, i);
  Cluster judged = r.first;
  // An uncertain entry is judged by its first free candidate: with 5 in use and 65541 free, 65541
  // is read. The number the entry itself stores stays in r.first. When no candidate is free,
  // judged stays 0 and nothing is read.
  if (first_cluster_uncertain(context, list, i)) {
    r.candidates = first_cluster_candidates(context, list, i);
    judged = 0;
    for (Cluster c : r.candidates) {
      if (cluster_is_free(context, c)) {
        judged = c;
        break;
      }
    }
    r.first_free = judged != 0;
  } else {
    r.candidates.push_back(r.first);
    r.first_free = cluster_is_free(context, r.first);
  }
  r.holds = "unknown";
  if (r.size == 0) {
    r.holds = "empty";
  } else if (judged >= 2 && context.cluster_bytes != 0) {
    std::vector<uint8_t> bytes(context.cluster_bytes);
    read_cluster(context, bytes.data(), judged);
    // Only bytes inside the file count: a file of 100 bytes is judged by 100, not by what an older
    // file left in the rest of the cluster.
    const uint32_t n = std::min({r.size, context.cluster_bytes, kKindBytes});
    r.holds = first_cluster_kind(bytes.data(), n).id;
  }
  return r;
}

void write_line(const std::string& utf8) {
  platform().write_console_utf8(utf8.data(), utf8.size());
}

std::string candidate_text(const std::vector<Cluster>& candidates,
                           const char* separator) {
  std::string out;
  for (Cluster c : candidates) {
    if (!out.empty()) out += separator;
    out += std::to_string(c);
  }
  return out;
}

}  // namespace

bool parse_listing_format(std::string_view name, ListingFormat& format) {
  if (name == "json") {
    format = ListingFormat::kJson;
  } else if (name == "csv") {
    format = ListingFormat::kCsv;
  } else if (name == "text") {
    format = ListingFormat::kText;
  } else {
    return false;
  }
  return true;
}

void set_listing_format(ListingFormat format) { g_format = format; }
ListingFormat listing_format() { return g_format; }

std::string json_escaped(std::string_view utf8) {
  std::string out;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char text[8];
          std::snprintf(text, sizeof text, "\\u%04x", c);
          out += text;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// A field is quoted only when it holds a comma, a quote or a line break, and quotes inside are
// doubled: a,"b becomes "a,""b".
std::string csv_field(std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(utf8);
  }
  std::string out = "\"";
  for (const char ch : utf8) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

void write_listing_header(bool with_directory) {
  if (g_format != ListingFormat::kCsv) return;
  std::string line =
      "path,long_name,short_name,size,modified,attributes,first_cluster,"
      "first_cluster_candidates,first_cluster_free,first_cluster_holds,"
      "first_character_guess";
  if (with_directory) line += ",directory";
  write_line(line + "\r\n");
}

void write_listing_record(const DriveContext& context,
                          const DirectoryList& list, uint32_t i,
                          const std::string& directory, bool with_directory) {
  const Record r = record_of(context, list, i, directory);
  std::string line;
  if (g_format == ListingFormat::kJson) {
    auto text = [&](const char* key, const std::string& value) {
      // The opening brace is written when the line is still empty, so the first field must go
      // through text(); raw() starts with a comma each time.
      line += std::string(line.empty() ? "{" : ",") + "\"" + key + "\":\"" +
              json_escaped(value) + "\"";
    };
    auto raw = [&](const char* key, const std::string& value) {
      line += std::string(",\"") + key + "\":" + value;
    };
    text("path", r.path);
    text("long_name", r.long_name);
    text("short_name", r.short_name);
    raw("size", std::to_string(r.size));
    text("modified", r.modified);
    text("attributes", r.attributes);
    raw("first_cluster", std::to_string(r.first));
    raw("first_cluster_candidates", "[" + candidate_text(r.candidates, ",") + "]");
    raw("first_cluster_free", r.first_free ? "true" : "false");
    text("first_cluster_holds", r.holds);
    text("first_character_guess", r.guess);
    if (with_directory) text("directory", r.directory);
    line += "}\n";
  } else {
    // The candidates are joined by spaces here, as commas would split them into several columns.
    line = csv_field(r.path) + "," + csv_field(r.long_name) + "," +
           csv_field(r.short_name) + "," + std::to_string(r.size) + "," +
           r.modified + "," + r.attributes + "," + std::to_string(r.first) +
           "," + candidate_text(r.candidates, " ") + "," +
           (r.first_free ? "true" : "false") + "," + r.holds + "," + r.guess;
    if (with_directory) line += "," + csv_field(r.directory);
    line += "\r\n";
  }
  write_line(line);
}

}  // namespace zelk
