// Two passes over the free clusters: the first notes which ones open with
// a signature (most files of a card lie in one piece, up to the next file
// that opens a cluster, so that is the first guess of a file's length);
// the second carves from each of them in disk order.

#include "lost/carve.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "chain/lzh_header.h"
#include "chain/lzh_member_check.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

using Kind = FormatVerdict::Kind;

bool lzh_signature(std::span<const uint8_t> head) {
  LzhHeader header;
  return head.size() >= kLzhShortestHeader &&
         lzh_method_mark_matches(head.data() + kLzhMethod, 3) &&
         parse_lzh_header(head.data(), head.size(), header) == LzhParse::kValid;
}

// An archive is its members one after another, then a zero byte.
FormatVerdict check_lzh_archive(std::span<const uint8_t> bytes) {
  FormatVerdict v;
  uint64_t pos = 0;
  for (uint32_t members = 0;; ++members) {
    if (pos >= bytes.size()) {
      v.kind = Kind::kTruncated;
      v.bad_offset = bytes.size();
      v.text = "LZH ends before its end mark";
      return v;
    }
    if (bytes[pos] == 0 && members > 0) {
      v.kind = Kind::kProven;
      v.format_end = pos + 1;
      v.text = "LZH members decode to their CRC-16";
      return v;
    }
    LzhHeader header;
    const LzhParse parse =
        parse_lzh_header(bytes.data() + pos, bytes.size() - pos, header);
    if (parse == LzhParse::kNeedMore ||
        (parse == LzhParse::kValid &&
         pos + static_cast<uint64_t>(header.member_bytes()) > bytes.size())) {
      v.kind = Kind::kTruncated;
      v.bad_offset = bytes.size();
      v.text = "LZH ends inside a member";
      return v;
    }
    const uint64_t length = static_cast<uint64_t>(header.member_bytes());
    if (parse != LzhParse::kValid || length == 0 ||
        !check_lzh_member(bytes.data() + pos, length,
                          uint64_t{header.original_bytes} + 1)
             .crc_holds) {
      v.kind = Kind::kBroken;
      v.bad_offset = pos;
      v.text = "LZH member broken at byte " + std::to_string(pos);
      return v;
    }
    pos += length;
  }
}

const FileFormat kLzhArchive = {"LZH", "lzh lha", "lzh", lzh_signature,
                                check_lzh_archive};

const FileFormat* format_of(std::span<const uint8_t> head) {
  for (const FileFormat* f : carve_formats())
    if (f->signature(head)) return f;
  return nullptr;
}

bool is_break(const ProgramExit& end) { return end.status >= 128; }

// Files carved first because they lie inside another file's way.
constexpr int kMostNested = 4;
// Clusters opening like another file that a file grows over.
constexpr uint32_t kMostCrossed = 16;

class Carver {
 public:
  Carver(std::span<const uint32_t> free_clusters, uint32_t cluster_bytes,
         ClusterReader& reader, const CarveLimits& limits)
      : free_(free_clusters),
        cs_(cluster_bytes),
        reader_(reader),
        limits_(limits),
        taken_(free_clusters.size(), false),
        opens_(free_clusters.size(), false),
        failed_(free_clusters.size(), false),
        most_clusters_(static_cast<size_t>(
            std::max<uint64_t>(1, limits.most_file_bytes / cluster_bytes))) {}

  void note_opening(const std::vector<uint32_t>& opening) {
    size_t k = 0;
    for (size_t i = 0; i < free_.size() && k < opening.size(); ++i) {
      while (k < opening.size() && opening[k] < free_[i]) ++k;
      if (k < opening.size() && opening[k] == free_[i]) opens_[i] = true;
    }
    opening_known_ = true;
  }

  void run(const CarveProgress& progress) {
    // Bytes checked stay within a few times the free clusters' own.
    budget_ = std::min(limits_.most_checked_bytes,
                       8 * uint64_t{cs_} * free_.size() + (64u << 20));
    std::vector<uint8_t> head(cs_);
    for (size_t i = 0; i < free_.size() && !opening_known_; ++i) {
      if (!reader_.read_cluster(free_[i], head)) continue;
      opens_[i] = format_of(head) != nullptr;
      if (progress && i % 4096 == 0) progress(i / 2, free_.size(), 0);
    }
    for (size_t i = 0; i < free_.size(); ++i) {
      if (progress && i % 4096 == 0)
        progress((free_.size() + i) / 2, free_.size(), result_.files.size());
      if (!opens_[i] || taken_[i] || failed_[i]) continue;
      if (result_.files.size() >= limits_.most_files ||
          result_.not_proven >= limits_.most_failures ||
          checked_ >= budget_) {
        result_.stopped = true;
        break;
      }
      if (!reader_.read_cluster(free_[i], head)) continue;
      const FileFormat* format = format_of(head);
      if (format == nullptr) continue;
      ++result_.signatures;
      carve_from(i, *format);
    }
  }

  CarveResult result_;

 private:
  size_t index_of(uint32_t cluster) const {
    return static_cast<size_t>(
        std::lower_bound(free_.begin(), free_.end(), cluster) - free_.begin());
  }

  // Indices after `after` that no carved file holds, until `count` are in
  // `out` or the free clusters end.
  void extend(std::vector<size_t>& out, size_t count) const {
    for (size_t j = out.back() + 1; j < free_.size() && out.size() < count; ++j)
      if (!taken_[j]) out.push_back(j);
  }

  // The first guess of a file's length: up to the next cluster that opens
  // with a signature.
  size_t first_guess(size_t i) const {
    // Past a card's usual file, growth by doubling takes over: the free
    // space after the last file is no one file.
    const size_t most = std::min(most_clusters_,
                                 std::max<size_t>(1, (16u << 20) / cs_));
    size_t n = 1;
    for (size_t j = i + 1; j < free_.size() && n < most; ++j) {
      if (taken_[j]) continue;
      if (opens_[j]) break;
      ++n;
    }
    return n;
  }

  bool assemble(const std::vector<size_t>& chain) {
    bytes_.resize(chain.size() * size_t{cs_});
    for (size_t p = 0; p < chain.size(); ++p) {
      if (!reader_.read_cluster(free_[chain[p]],
                                std::span(bytes_).subspan(p * cs_, cs_)))
        return false;
    }
    return true;
  }

  FormatVerdict check(const FileFormat& format, size_t length) {
    checked_ += length;
    return format.check(std::span<const uint8_t>(bytes_).first(length));
  }

  // A file opening at the cluster after the chain, carved first so that
  // its clusters drop out of this file's way; false when there is none or
  // it does not prove.
  bool carve_next_file(size_t after, int depth) {
    if (depth >= kMostNested || result_.not_proven >= limits_.most_failures)
      return false;
    size_t j = after + 1;
    while (j < free_.size() && taken_[j]) ++j;
    if (j >= free_.size() || !opens_[j] || failed_[j]) return false;
    std::vector<uint8_t> head(cs_);
    if (!reader_.read_cluster(free_[j], head)) return false;
    const FileFormat* format = format_of(head);
    if (format == nullptr) return false;
    ++result_.signatures;
    return carve_from(j, *format, depth + 1);
  }

  // Where the file most likely ends in its first guess: after its last
  // end marker (JPEG's EOI, PNG's IEND chunk, PDF's %%EOF); 0 when the
  // format has none to look for. One check there most often proves it.
  static uint64_t likely_end(const FileFormat& format, std::span<const uint8_t> b) {
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    const std::string_view name = format.name;
    size_t at = std::string_view::npos;
    if (name == "JPEG") {
      at = text.rfind("\xFF\xD9");
      return at == std::string_view::npos ? 0 : at + 2;
    }
    if (name == "PNG") {
      at = text.rfind("IEND");
      return at == std::string_view::npos || at + 8 > b.size() ? 0 : at + 8;
    }
    if (name == "PDF") {
      at = text.rfind("%%EOF");
      return at == std::string_view::npos ? 0 : at + 5;
    }
    return 0;
  }

  bool carve_from(size_t i, const FileFormat& format, int depth = 0) {
    std::vector<size_t> chain{i};
    extend(chain, first_guess(i));
    if (assemble(chain)) {
      const uint64_t end = likely_end(format, bytes_);
      if (end != 0 && end < bytes_.size()) {
        const FormatVerdict v = check(format, end);
        if (v.kind == Kind::kProven) {
          keep(format, chain, v.format_end ? v.format_end : end);
          return true;
        }
      }
    }
    uint32_t searches = 0;
    uint32_t crossed = 0;  // clusters of the chain that open like a file
    uint64_t reach = 0;  // how far the bytes were valid
    for (int round = 0; round < 64; ++round) {
      if (!assemble(chain)) break;
      const FormatVerdict v = check(format, bytes_.size());
      if (v.kind == Kind::kProven) {
        keep(format, chain, v.format_end ? v.format_end : bytes_.size());
        return true;
      }
      if (v.kind == Kind::kUnchecked) break;
      // Cut short, or broken in its last cluster, where another file
      // opens: the rest most likely lies after that file.
      const bool at_end = v.kind == Kind::kTruncated ||
                          v.bad_offset + cs_ >= bytes_.size();
      if (at_end && carve_next_file(chain.back(), depth)) continue;
      if (v.kind == Kind::kTruncated) {
        if (chain.size() >= most_clusters_) break;
        const size_t before = chain.size();
        extend(chain, std::min(most_clusters_, chain.size() * 2));
        if (chain.size() == before) break;  // the free clusters end
        // A file may hold another's signature at a cluster's start (a
        // stored member), not many: a run of them is no file.
        for (size_t p = before; p < chain.size(); ++p) crossed += opens_[chain[p]];
        if (crossed > kMostCrossed) break;
        continue;
      }
      // Broken: after the file's end (the next file's bytes), or inside it
      // where the next piece lies elsewhere.
      if (v.bad_offset > 0) {
        const FormatVerdict trimmed = check(format, v.bad_offset);
        if (trimmed.kind == Kind::kProven) {
          keep(format, chain,
               trimmed.format_end ? trimmed.format_end : v.bad_offset);
          return true;
        }
      }
      if (v.bad_offset <= reach || v.bad_offset < cs_ ||
          ++searches > limits_.most_searches)
        break;
      reach = v.bad_offset;
      if (!search_piece(format, v.bad_offset, chain)) break;
    }
    failed_[i] = true;
    ++result_.not_proven;
    return false;
  }

  // The chain to a little past `bad` through the format search's gaps; false
  // when it found none that checks further.
  bool search_piece(const FileFormat& format, uint64_t bad,
                    std::vector<size_t>& chain) {
    const size_t fault = static_cast<size_t>(bad / cs_);
    const size_t length = std::min(most_clusters_, fault + 2);
    FormatSearchRequest request;
    request.format = &format;
    request.cluster_size = cs_;
    request.first_cluster = free_[chain[0]];
    request.open_end = true;
    request.bounds.max_choices = limits_.search_choices;
    request.bounds.max_decoded_bytes = uint64_t{limits_.search_choices} * 2 *
                                       length * cs_;
    std::vector<size_t> window(chain.begin(),
                               chain.begin() + std::min(chain.size(), fault + 1));
    extend(window, length + 4096);
    for (size_t k = 1; k < window.size(); ++k) {
      const uint32_t c = free_[window[k]];
      request.candidates.push_back(c);
      // Another file's first cluster, most likely.
      if (opens_[window[k]]) request.foreign.push_back(c);
    }
    request.file_size = uint64_t{length} * cs_;
    if (request.candidates.size() + 1 < length) return false;
    const FormatSearchResult found = search_format_chain(request, reader_);
    checked_ += found.decoded_bytes;
    if (found.chain.size() != length || found.verdict.kind == Kind::kUnchecked)
      return false;
    if (found.verdict.kind != Kind::kTruncated &&
        found.verdict.kind != Kind::kProven && found.verdict.bad_offset <= bad)
      return false;
    chain.clear();
    for (uint32_t c : found.chain) chain.push_back(index_of(c));
    return true;
  }

  void keep(const FileFormat& format, const std::vector<size_t>& chain,
            uint64_t size) {
    // A PDF's last line ends after its %%EOF, the format's end.
    if (std::string_view(format.name) == "PDF") {
      if (size < bytes_.size() && bytes_[size] == '\r') ++size;
      if (size < bytes_.size() && bytes_[size] == '\n') ++size;
    }
    CarvedFile file;
    file.format = &format;
    file.size = size;
    const size_t used = static_cast<size_t>((size + cs_ - 1) / cs_);
    for (size_t p = 0; p < used && p < chain.size(); ++p) {
      file.chain.push_back(free_[chain[p]]);
      taken_[chain[p]] = true;
      if (p > 0 && file.chain[p] != file.chain[p - 1] + 1) ++file.pieces;
    }
    result_.files.push_back(std::move(file));
  }

  std::span<const uint32_t> free_;
  uint32_t cs_;
  ClusterReader& reader_;
  CarveLimits limits_;
  std::vector<bool> taken_;
  std::vector<bool> opens_;  // opens with a signature
  std::vector<bool> failed_;  // opened a file that did not prove
  size_t most_clusters_;
  uint64_t checked_ = 0;
  uint64_t budget_ = 0;
  bool opening_known_ = false;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::span<const FileFormat* const> carve_formats() {
  static const std::vector<const FileFormat*> formats = [] {
    std::vector<const FileFormat*> all;
    for (const FileFormat& f : file_formats()) all.push_back(&f);
    all.push_back(&kLzhArchive);
    return all;
  }();
  return formats;
}

CarveResult carve_clusters(std::span<const uint32_t> free_clusters,
                           uint32_t cluster_bytes, ClusterReader& reader,
                           const CarveLimits& limits,
                           const CarveProgress& progress,
                           const std::vector<uint32_t>* opening) {
  if (cluster_bytes == 0 || free_clusters.empty()) return {};
  Carver carver(free_clusters, cluster_bytes, reader, limits);
  if (opening != nullptr) carver.note_opening(*opening);
  try {
    carver.run(progress);
  } catch (const ProgramExit& end) {
    if (!is_break(end)) throw;
    carver.result_.break_status = end.status;
  }
  std::sort(carver.result_.files.begin(), carver.result_.files.end(),
            [](const CarvedFile& a, const CarvedFile& b) {
              return a.chain.front() < b.chain.front();
            });
  return std::move(carver.result_);
}

bool opens_like_file(std::span<const uint8_t> head) {
  return format_of(head) != nullptr;
}

std::string carved_file_name(const CarvedFile& file) {
  char name[32];
  std::snprintf(name, sizeof name, "f%07u.%s",
                static_cast<unsigned>(file.chain.empty() ? 0 : file.chain[0]),
                file.format->carve_extension);
  return name;
}

}  // namespace zelk
