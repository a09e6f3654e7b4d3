#pragma once
// What a file format can prove about a candidate file's bytes, and the table
// of formats that the format chaining mode, the first look and the carver
// read. Each format is one file beside this one and one line in the table
// (formats.cc); a checker only reads the bytes it is given.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

struct FormatVerdict {
  enum class Kind {
    kProven,     // the bytes are one whole, valid file of the format
    kBroken,     // the structure fails at bad_offset (the fault lies there
                 // or a little before it)
    kTruncated,  // valid as far as the bytes go, but the format needs more
    kUnchecked,  // the format cannot say (no check for this variant)
  };
  Kind kind = Kind::kUnchecked;
  uint64_t bad_offset = 0;
  // kProven: which check proved it ("JPEG decodes to its end"); otherwise
  // why not ("JPEG data broken at byte 123456").
  std::string text;
  // Where the format's own end lies, when it knows it (the byte after EOI,
  // IEND's CRC, the end of the central directory); 0 when unknown.
  uint64_t format_end = 0;
};

struct FileFormat {
  const char* name;        // "JPEG", shown to the user
  const char* extensions;  // "jpg jpeg jpe", lower case, for the signature
                           // an entry's extension expects
  const char* carve_extension;  // "jpg": the extension carved files get
  // The first bytes of a file (at least one cluster, or the whole file when
  // shorter) begin a file of this format.
  bool (*signature)(std::span<const uint8_t> head);
  // Checks bytes [0, size) of a candidate file as a whole.
  FormatVerdict (*check)(std::span<const uint8_t> bytes);
};

// Every format, in the order signatures are tried.
std::span<const FileFormat> file_formats();

// The format whose signature the head carries, or null.
const FileFormat* identify_format(std::span<const uint8_t> head);

// The format an extension (without the dot, any case) names, or null.
const FileFormat* format_for_extension(std::string_view extension);

}  // namespace zelk
