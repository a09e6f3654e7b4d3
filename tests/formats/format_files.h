#pragma once
// Real files for the format checks, made at test time by the format's own
// tools, and the candidates the chain search would try: a foreign cluster
// spliced in (the file's last cluster falling off the end) or a cut.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_check.h"
#include "support/temp_dir.h"

namespace zelk::test {

inline bool run_shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool have_tool(const std::string& tool) {
  return run_shell("command -v " + tool);
}

// Bytes of another file of the same kind, or the same random bytes each run.
inline std::vector<uint8_t> pseudo_random(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// The file's clusters with `foreign` standing at byte `at` (a cluster
// boundary), cut to the file's size as the chain search would.
inline std::vector<uint8_t> splice(const std::vector<uint8_t>& file, size_t at,
                                   const std::vector<uint8_t>& foreign) {
  std::vector<uint8_t> out(file.begin(), file.begin() + at);
  out.insert(out.end(), foreign.begin(), foreign.end());
  out.insert(out.end(), file.begin() + at, file.end());
  out.resize(file.size());
  return out;
}

inline const char* kind_name(FormatVerdict::Kind k) {
  switch (k) {
    case FormatVerdict::Kind::kProven: return "proven";
    case FormatVerdict::Kind::kBroken: return "broken";
    case FormatVerdict::Kind::kTruncated: return "truncated";
    case FormatVerdict::Kind::kUnchecked: return "unchecked";
  }
  return "?";
}

// Where bad_offset lands relative to each spliced cluster, for the report
// in the test's output.
struct SpliceFigures {
  int cases = 0;
  int truncated = 0;  // said of a splice: the search would look at the end
  long long min_distance = 0, max_distance = 0, sum_distance = 0;
  void add(long long distance) {
    if (cases == 0 || distance < min_distance) min_distance = distance;
    if (cases == 0 || distance > max_distance) max_distance = distance;
    sum_distance += distance;
    ++cases;
  }
  std::string str() const {
    return std::to_string(cases) + " splices (" + std::to_string(truncated) +
           " called truncated), bad_offset - splice from " +
           std::to_string(min_distance) + " to " + std::to_string(max_distance) +
           " bytes, mean " + std::to_string(cases ? sum_distance / cases : 0);
  }
};

// Every cluster boundary after the first cluster: a foreign cluster there
// must not prove, and bad_offset must lie no further than `slack` bytes
// after it (the fault lies at or a little before bad_offset).
inline SpliceFigures splice_everywhere(FormatVerdict (*check)(std::span<const uint8_t>),
                                       const std::vector<uint8_t>& file, size_t cluster,
                                       const std::vector<uint8_t>& foreign_file,
                                       long long slack) {
  SpliceFigures figures;
  for (size_t at = cluster; at + cluster < file.size(); at += cluster) {
    const size_t from = (at / cluster) % (foreign_file.size() / cluster);
    const std::vector<uint8_t> foreign(foreign_file.begin() + from * cluster,
                                       foreign_file.begin() + (from + 1) * cluster);
    if (foreign == std::vector<uint8_t>(file.begin() + at, file.begin() + at + cluster))
      continue;
    const auto bytes = splice(file, at, foreign);
    const FormatVerdict v = check(bytes);
    EXPECT_NE(v.kind, FormatVerdict::Kind::kProven) << "splice at " << at << ": " << v.text;
    const long long distance = static_cast<long long>(v.bad_offset) - static_cast<long long>(at);
    EXPECT_LE(distance, slack) << "splice at " << at << ": " << v.text;
    figures.add(distance);
    if (v.kind == FormatVerdict::Kind::kTruncated) ++figures.truncated;
  }
  return figures;
}

// The inputs the fuzz target once failed on: a verdict stays inside them.
inline int replay_fuzz_regressions(FormatVerdict (*check)(std::span<const uint8_t>),
                                   const std::string& target) {
  const std::filesystem::path dir =
      std::filesystem::path(ZELK_SOURCE_DIR) / "fuzz" / "regressions" / target;
  if (!std::filesystem::is_directory(dir)) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto bytes = read_file(entry.path().string());
    const FormatVerdict v = check(bytes);
    EXPECT_LE(v.bad_offset, bytes.size()) << entry.path();
    EXPECT_LE(v.format_end, bytes.size()) << entry.path();
    ++count;
  }
  return count;
}

}  // namespace zelk::test
