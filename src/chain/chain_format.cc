// Mode f. The search itself is the formats library's; this side knows the
// volume: which clusters are free after the first one, and which of them
// the directory's other deleted entries say are theirs.

#include "chain/chain_format.h"

#include <algorithm>
#include <cstring>

#include "chain/chain_automatic.h"
#include "chain/chain_lzh.h"
#include "chain/classify.h"
#include "chain/free_clusters.h"
#include "chain/lzh_header.h"
#include "volume/chain_draft.h"
#include "volume/dir_entry.h"
#include "volume/directory.h"
#include "volume/sector_io.h"
#include "volume/short_entry.h"

namespace zelk {

namespace {

using Outcome = FormatSearchResult::Outcome;

// Free clusters past the ones the size needs, so that the search has room
// for every gap its bounds allow.
uint32_t candidate_slack(const FormatSearchBounds& bounds) {
  return bounds.max_gap * bounds.max_gaps;
}

// Only a signature in the first cluster says that a deleted entry's data is
// still there; without one its cluster may well be this file's.
// A cluster that cannot be read says nothing, and ends nothing.
bool holds_own_signature(const DriveContext& context, const uint8_t* entry,
                         Cluster c, std::vector<uint8_t>& head) {
  SectorClusterReader reader(context);
  if (!reader.read_cluster(c, head)) return false;
  const auto bytes = std::span<const uint8_t>(head.data(), head.size());
  if (const FileFormat* expected = format_of_entry(entry)) {
    return expected->signature(bytes);
  }
  return identify_format(bytes) != nullptr;
}

// Mode t, j or b, whichever takes the first cluster's content class.
char class_mode(ClassCode code) {
  if (mode_accepts('t', code)) return 't';
  if (mode_accepts('j', code)) return 'j';
  return 'b';
}

const char* class_name(char mode) {
  switch (mode) {
    case 't':
      return "text";
    case 'j':
      return "Japanese text";
    default:
      return "binary";
  }
}

}  // namespace

FormatSearchBounds& format_mode_bounds() {
  static FormatSearchBounds bounds;
  return bounds;
}

bool SectorClusterReader::read_cluster(uint32_t cluster,
                                      std::span<uint8_t> out) {
  if (cluster < 2 || cluster > highest_cluster_number(context_) ||
      out.size() < context_.cluster_bytes) {
    return false;
  }
  const uint32_t per = sectors_per_cluster(context_);
  const uint64_t sector =
      uint64_t{context_.params->first_data_sector} + uint64_t{cluster - 2} * per;
  return context_.drives->read(context_.drive, out.data(),
                               static_cast<uint32_t>(sector), per) == kTransferOk;
}

const FileFormat* format_of_entry(const uint8_t* entry) {
  std::string extension(reinterpret_cast<const char*>(entry) + 8, 3);
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  if (extension.empty()) return nullptr;
  return format_for_extension(extension);
}

namespace {

// Other files proven first, so that their clusters are known not to be
// this one's; a few, only when the file did not prove without them or its
// proof stepped over free clusters. With them and the search again, a file
// takes at most three times the bounds of one search.
constexpr size_t kMaxOthersProven = 8;
// Other deleted entries whose first cluster is read for its signature.
constexpr size_t kMaxOtherStarts = 4096;

// Another deleted entry's start among this file's candidates, or before
// this file's first cluster with a run that would reach past it.
struct OtherStart {
  Cluster first = 0;
  uint32_t size = 0;
};

// How far back a file begun before this one is looked for.
constexpr Cluster kMaxBefore = 4096;

// The free clusters after first, in disk order, as many as the search may
// use.
FormatSearchRequest bare_request(RecoveryContext& context, uint32_t size,
                                 Cluster first) {
  FormatSearchRequest request;
  request.bounds = format_mode_bounds();
  request.cluster_size = context.cluster_bytes;
  request.first_cluster = first;
  request.file_size = size;
  // Without a folder (a lost file's chain) nothing tells whose clusters a
  // gap stepped over.
  request.others_unknown = context.directory == nullptr;
  const uint32_t needed = file_cluster_count(context, size);
  const uint32_t highest = highest_cluster_number(context);
  const uint64_t wanted = uint64_t{needed} + candidate_slack(request.bounds);
  for (Cluster c = next_free_cluster(context, first);
       c <= highest && request.candidates.size() < wanted;
       c = next_free_cluster(context, c)) {
    request.candidates.push_back(c);
  }
  return request;
}

// The other deleted entries of the loaded directory that begin among the
// candidates: free first clusters that hold their format's signature.
std::vector<OtherStart> other_starts(RecoveryContext& context,
                                     const FormatSearchRequest& request) {
  std::vector<OtherStart> starts;
  if (context.directory == nullptr || request.candidates.empty()) return starts;
  const Cluster first = request.first_cluster;
  const Cluster last = request.candidates.back();
  const DirectoryList& list = *context.directory;
  std::vector<uint8_t> head(context.cluster_bytes);
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    const uint8_t* entry = entry_bytes(list, i);
    if (is_end_slot(entry)) break;
    if (!is_deleted_slot(entry) || is_long_name_slot(list, i) ||
        is_folder_entry(list, i)) {
      continue;
    }
    const uint32_t bytes = entry_size(list, i);
    if (bytes == 0) continue;
    // An entry whose high word was cleared may begin at any of its
    // candidates; each that holds its signature is taken as its start.
    const std::vector<Cluster> firsts =
        first_cluster_uncertain(context, list, i)
            ? first_cluster_candidates(context, list, i)
            : std::vector<Cluster>{entry_first_cluster(list, i)};
    for (const Cluster c : firsts) {
      // Only clusters among the candidates matter; an entry that claims
      // this file's own first cluster is settled by the caller.
      // Begun before and reaching past this file's start: written at the
      // same time, its pieces lie among this file's.
      const bool around = c < first && first - c <= kMaxBefore &&
                          uint64_t{c} + file_cluster_count(context, bytes) > first;
      if ((c <= first && !around) || c > last || !cluster_is_free(context, c) ||
          drafted_in_use(context, c)) {
        continue;
      }
      if (starts.size() >= kMaxOtherStarts) return starts;
      if (!holds_own_signature(context, entry, c, head)) continue;
      starts.push_back({c, bytes});
    }
  }
  return starts;
}

void add_other_starts(RecoveryContext& context, FormatSearchRequest& request,
                      const std::vector<OtherStart>& starts) {
  Cluster earliest = request.first_cluster;
  for (const OtherStart& other : starts) earliest = std::min(earliest, other.first);
  for (Cluster c = earliest + 1; c < request.first_cluster; ++c)
    if (cluster_is_free(context, c) && !drafted_in_use(context, c)) request.before.push_back(c);
  for (const OtherStart& other : starts) {
    request.foreign.push_back(other.first);
    request.other_runs.push_back(
        {other.first, file_cluster_count(context, other.size), other.size});
  }
}

// Whether the chain steps over a free cluster anywhere.
bool has_gap(const FormatSearchRequest& request,
             const FormatSearchResult& result) {
  if (result.chain.size() < 2) return false;
  const auto& c = request.candidates;
  const auto at = std::find(c.begin(), c.end(), result.chain[1]);
  if (at == c.end()) return true;
  for (size_t p = 1; p < result.chain.size(); ++p) {
    const size_t k = static_cast<size_t>(at - c.begin()) + p - 1;
    if (k >= c.size() || c[k] != result.chain[p]) return true;
  }
  return false;
}

// The search, then with the chains that the other deleted files' formats
// prove, which are not this file's: when the file does not prove without
// them, and when its proof steps over free clusters, so that it may have
// taken another photo's data that decodes as well as its own.
FormatSearchResult search_with_others(RecoveryContext& context, uint32_t size,
                                      Cluster first) {
  const DraftScope draft(context);
  FormatSearchRequest request = bare_request(context, size, first);
  const std::vector<OtherStart> starts = other_starts(context, request);
  add_other_starts(context, request, starts);
  SectorClusterReader reader(context);
  FormatSearchResult result = search_format_chain(request, reader);
  if (starts.empty() || result.outcome == Outcome::kNoFormat ||
      result.outcome == Outcome::kTooFewClusters ||
      result.outcome == Outcome::kReadError ||
      (result.proven() && !has_gap(request, result))) {
    return result;
  }
  std::vector<Cluster> theirs;
  size_t known = 0;
  for (size_t k = 0; k < starts.size() && k < kMaxOthersProven; ++k) {
    FormatSearchRequest other =
        bare_request(context, starts[k].size, starts[k].first);
    // Together the other files' searches take no more than this file's own.
    other.bounds.max_choices =
        std::max<uint32_t>(1, request.bounds.max_choices / kMaxOthersProven);
    other.bounds.max_decoded_bytes =
        request.bounds.max_decoded_bytes / kMaxOthersProven;
    std::vector<OtherStart> around;
    for (const OtherStart& s : starts) {
      if (s.first != starts[k].first) around.push_back(s);
    }
    add_other_starts(context, other, around);
    const FormatSearchResult proven = search_format_chain(other, reader);
    if (!proven.proven()) continue;
    theirs.insert(theirs.end(), proven.chain.begin(), proven.chain.end());
    ++known;
  }
  if (known == 0) return result;
  const bool overlaps = std::any_of(
      result.chain.begin(), result.chain.end(), [&](Cluster c) {
        return std::find(theirs.begin(), theirs.end(), c) != theirs.end();
      });
  if (result.proven() && !overlaps) return result;
  request.foreign.insert(request.foreign.end(), theirs.begin(), theirs.end());
  FormatSearchResult again = search_format_chain(request, reader);
  if (!again.proven()) {
    // Another file's format proves with the clusters this proof took.
    if (result.proven()) {
      result.outcome = Outcome::kNotProven;
      result.proof = "its chain takes clusters that prove in another file";
    }
    return result;
  }
  again.messages.insert(again.messages.begin(),
                        "stepped over the chains of " + std::to_string(known) +
                            " other deleted file" + (known > 1 ? "s" : "") +
                            " that prove");
  return again;
}

// What the mode says before the lines of the mode it hands the file to.
void said(ProposedChain& chain, std::string line) {
  chain.messages.insert(chain.messages.begin(),
                        {ChainSaid::kFormatLine, 0, std::move(line)});
}

}  // namespace

FormatSearchRequest format_search_request(RecoveryContext& context,
                                          uint32_t size, Cluster first) {
  FormatSearchRequest request = bare_request(context, size, first);
  add_other_starts(context, request, other_starts(context, request));
  return request;
}

bool format_proves(RecoveryContext& context, uint32_t size, Cluster first) {
  return search_with_others(context, size, first).proven();
}

ProposedChain chain_format(RecoveryContext& context, uint32_t size,
                           Cluster first) {
  // The caller's read of the first cluster: an LZH header proves members
  // by their CRC, which the LZH mode does as it is.
  LzhHeader header;
  if (parse_lzh_header(context.current_buffer.get(), context.cluster_bytes,
                       header) == LzhParse::kValid) {
    ProposedChain chain = chain_lzh(context, size, first);
    said(chain, "an LZH archive: chained as by mode l");
    return chain;
  }

  const FormatSearchResult result = search_with_others(context, size, first);
  if (result.outcome == Outcome::kNoFormat) {
    const char mode = class_mode(context.current_class);
    ProposedChain chain = chain_automatic(context, size, first, mode);
    said(chain, std::string("no file format known by its first cluster: "
                            "chained as ") +
                    class_name(mode) + " by mode " + std::string(1, mode));
    if (chain.proposed()) {
      chain.unproven = 1;
      chain.proof = std::string("no file format known by its first cluster");
    }
    return chain;
  }
  if (result.outcome == Outcome::kTooFewClusters) {
    return failed_chain("reached final cluster");
  }
  if (result.outcome == Outcome::kReadError || result.chain.empty()) {
    return failed_chain("a cluster of the file cannot be read");
  }
  ProposedChain chain;
  for (const std::string& line : result.messages)
    chain.messages.push_back({ChainSaid::kFormatLine, 0, line});
  chain.clusters.assign(result.chain.begin(), result.chain.end());
  chain.proven = result.proven();
  chain.proof = result.proof;
  // A skip's reason says when the search gave up at its bound.
  if (result.outcome == Outcome::kBoundReached) {
    for (const std::string& line : result.messages) {
      if (line.rfind("bound reached", 0) == 0) chain.proof += "; " + line;
    }
  }
  if (!chain.proven) chain.unproven = 1;
  return chain;
}

}  // namespace zelk
