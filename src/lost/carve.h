#pragma once
// Carving: files that no entry names, found in the clusters no entry
// claims. A file starts where a format's signature opens a cluster; its
// length comes from the format itself: the candidate grows by the next
// free clusters (doubling) while the check says it is cut short, ends
// where the check proves it once the bytes after the format's end are
// left off, and where the check breaks inside the file, the format
// search's gap skipping finds the next piece. Nothing here writes.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "formats/format_check.h"
#include "formats/format_search.h"

namespace zelk {

struct CarveLimits {
  uint64_t most_file_bytes = 512ull << 20;  // one carved file, and its buffer
  uint32_t most_files = 100000;
  // Signatures looked at whose file is not proven: past it, the carve stops
  // (a volume of signature-looking clusters).
  uint32_t most_failures = 20000;
  // Bytes given to the checks over the whole carve.
  uint64_t most_checked_bytes = 64ull << 30;
  // Gap searches per file, and the choices of each.
  uint32_t most_searches = 8;
  uint32_t search_choices = 300;
};

struct CarvedFile {
  const FileFormat* format = nullptr;
  std::vector<uint32_t> chain;  // first cluster first
  uint64_t size = 0;
  uint32_t pieces = 1;          // runs of consecutive clusters
};

struct CarveResult {
  std::vector<CarvedFile> files;  // by first cluster
  uint32_t signatures = 0;        // clusters that opened like a format
  uint32_t not_proven = 0;
  bool stopped = false;           // a limit ended the carve early
  // A break came: what was carved before it is kept.
  int break_status = 0;
};

// Told now and then: free clusters looked at, free clusters in all, files.
using CarveProgress = std::function<void(size_t, size_t, size_t)>;

// `free_clusters` in disk order: the clusters no entry claims. `opening`,
// when given, lists in disk order every cluster that opens like a file (a
// scan that read them all anyway noted them); else the carve reads every
// free cluster once to find them.
CarveResult carve_clusters(std::span<const uint32_t> free_clusters,
                           uint32_t cluster_bytes, ClusterReader& reader,
                           const CarveLimits& limits = {},
                           const CarveProgress& progress = {},
                           const std::vector<uint32_t>* opening = nullptr);

// The first bytes of a cluster open a file of a format the carve knows.
bool opens_like_file(std::span<const uint8_t> head);

// "f0012345.jpg": the name of a carved file.
std::string carved_file_name(const CarvedFile& file);

// The formats a carve looks for: the table's, and LZH archives.
std::span<const FileFormat* const> carve_formats();

}  // namespace zelk
