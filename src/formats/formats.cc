// The table of formats: the order in which signatures are tried.

#include <cctype>
#include <string>
#include <vector>

#include "formats/format_check.h"
#include "formats/gzip.h"
#include "formats/jpeg.h"
#include "formats/mp4.h"
#include "formats/pdf.h"
#include "formats/png.h"
#include "formats/zip.h"

namespace zelk {
namespace {

const FileFormat* const kFormats[] = {
    &kJpegFormat,
    &kPngFormat,
    &kZipFormat,
    &kPdfFormat,
    &kMp4Format,
    &kGzipFormat,
    // LZH: a signature line only; its members are proven by the LZH
    // chaining mode, not by a check here.
};

}  // namespace

std::span<const FileFormat> file_formats() {
  // The formats live in their own files; the table is built once from them.
  static const std::vector<FileFormat> table = [] {
    std::vector<FileFormat> t;
    for (const FileFormat* f : kFormats) t.push_back(*f);
    return t;
  }();
  return table;
}

const FileFormat* identify_format(std::span<const uint8_t> head) {
  for (const FileFormat& f : file_formats())
    if (f.signature && f.signature(head)) return &f;
  return nullptr;
}

const FileFormat* format_for_extension(std::string_view extension) {
  std::string ext;
  for (char c : extension)
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext.empty()) return nullptr;
  for (const FileFormat& f : file_formats()) {
    std::string_view list = f.extensions;
    while (!list.empty()) {
      const size_t space = list.find(' ');
      const std::string_view word = list.substr(0, space);
      if (word == ext) return &f;
      if (space == std::string_view::npos) break;
      list.remove_prefix(space + 1);
    }
  }
  return nullptr;
}

}  // namespace zelk
