#pragma once
// The ZIP family (ZIP, DOCX/XLSX/PPTX, ODT/ODS, EPUB, JAR/APK): the local
// headers and their data tile the file up to the central directory, every
// member inflates (or is stored) to its CRC-32, the central directory
// agrees with them and its end record closes the file.

#include <cstdint>
#include <span>

#include "formats/format_check.h"

namespace zelk {

bool zip_signature(std::span<const uint8_t> head);
FormatVerdict check_zip(std::span<const uint8_t> bytes);

extern const FileFormat kZipFormat;

}  // namespace zelk
