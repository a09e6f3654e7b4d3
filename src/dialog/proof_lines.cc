#include "dialog/proof_lines.h"

#include <algorithm>
#include <optional>
#include <span>

#include "chain/chain_format.h"
#include "chain/lzh_header.h"
#include "console/streams.h"
#include "dialog/scan.h"
#include "formats/format_check.h"
#include "volume/dir_entry.h"
#include "volume/sector_io.h"

namespace zelk {

namespace {

// The newer of two entries by their date and time (date first).
uint32_t stamp(const DirectoryList& list, uint32_t i) {
  return (uint32_t{entry_date(list, i)} << 16) | entry_time(list, i);
}

bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](uint8_t b) { return b == 0; });
}

// One claim: entry i's file beginning at cluster c, whose first bytes are
// head.
struct Claim {
  uint32_t entry = 0;
  Cluster cluster = 0;
  int rank = 0;       // see RankedCluster
  bool provable = false;
};

Claim judge_claim(const DirectoryList& list, uint32_t i, Cluster c,
                  const std::vector<uint8_t>& head) {
  const uint32_t size = entry_size(list, i);
  const FileFormat* expected = format_of_entry(entry_bytes(list, i));
  const std::span<const uint8_t> bytes(
      head.data(), std::min<size_t>(head.size(), size == 0 ? 1 : size));
  const bool signature = expected != nullptr && expected->signature(bytes);
  // A format the extension does not name may still prove it (a photo
  // saved as .DAT); one the extension names must begin there.
  const bool provable = (signature || expected == nullptr) &&
                        identify_format(bytes) != nullptr;
  return {i, c, signature || provable ? 1 : 0, provable};
}

// The search runs only where it can change the order: when two claims or
// more could prove. A single one keeps its signature's rank.
void prove_claims(RecoveryContext& context, const DirectoryList& list,
                  std::vector<Claim>& claims) {
  const auto provable = std::count_if(claims.begin(), claims.end(),
                                      [](const Claim& c) { return c.provable; });
  if (provable < 2) return;
  for (Claim& claim : claims) {
    if (claim.provable &&
        format_proves(context, entry_size(list, claim.entry), claim.cluster)) {
      claim.rank = 2;
    }
  }
}

// Entry j may begin at c: its first cluster, or one of the candidates of
// an entry whose high word was cleared.
bool claims(const DriveContext& context, const DirectoryList& list, uint32_t j,
            Cluster c) {
  if (!first_cluster_uncertain(context, list, j)) {
    return entry_first_cluster(list, j) == c;
  }
  const std::vector<Cluster> starts = first_cluster_candidates(context, list, j);
  return std::find(starts.begin(), starts.end(), c) != starts.end();
}

}  // namespace

void say_format_seen(RecoveryContext& context, uint32_t size) {
  if (file_cluster_count(context, size) <= 1) return;
  const uint8_t* head = context.current_buffer.get();
  const std::span<const uint8_t> bytes(
      head, std::min<uint32_t>(context.cluster_bytes, size));
  const char* name = nullptr;
  LzhHeader header;
  if (const FileFormat* format = identify_format(bytes)) {
    name = format->name;
  } else if (parse_lzh_header(head, context.cluster_bytes, header) ==
             LzhParse::kValid) {
    name = "LZH";
  }
  if (name == nullptr) return;
  console << "a " << name << " file by its signature: mode f proves its chain\n";
}

std::string proof_line(const ProposedChain& chain) {
  if (chain.proof.empty()) return {};
  return (chain.proven ? "proven: " : "not proven: ") + chain.proof;
}

bool batch_refuses(char mode, const ProposedChain& chain, std::string& reason) {
  if ((mode != 'f' && mode != 'l') || chain.proven) return false;
  reason = "not proven: " + (chain.proof.empty() ? std::string("no check")
                                                  : chain.proof);
  return true;
}

FirstClusterIndex::FirstClusterIndex(const DirectoryList& list) {
  std::vector<std::pair<uint16_t, uint32_t>> found;
  for (uint32_t j = 0; j < list.entry_count; ++j) {
    const uint8_t* slot = entry_bytes(list, j);
    if (is_end_slot(slot)) break;
    if (!is_deleted_slot(slot) || is_long_name_slot(list, j)) continue;
    found.emplace_back(static_cast<uint16_t>(entry_first_cluster(list, j) & 0xFFFF), j);
  }
  std::sort(found.begin(), found.end());
  low_words_.reserve(found.size());
  entries_.reserve(found.size());
  for (const auto& [low, j] : found) {
    low_words_.push_back(low);
    entries_.push_back(j);
  }
}

std::span<const uint32_t> FirstClusterIndex::with_low_word(Cluster c) const {
  const auto [from, to] = std::equal_range(
      low_words_.begin(), low_words_.end(), static_cast<uint16_t>(c & 0xFFFF));
  return {entries_.data() + (from - low_words_.begin()),
          static_cast<size_t>(to - from)};
}

int64_t first_cluster_owner(RecoveryContext& context, const DirectoryList& list,
                            uint32_t i, Cluster c,
                            const FirstClusterIndex* index) {
  if (is_folder_entry(list, i) || entry_size(list, i) == 0 ||
      !cluster_is_free(context, c)) {
    return -1;
  }
  std::optional<FirstClusterIndex> own;
  if (index == nullptr) index = &own.emplace(list);
  std::vector<uint32_t> rivals;
  for (const uint32_t j : index->with_low_word(c)) {
    if (j == i || !entry_is_recoverable(context, list, j) ||
        is_folder_entry(list, j) || entry_size(list, j) == 0 ||
        !claims(context, list, j, c)) {
      continue;
    }
    rivals.push_back(j);
  }
  if (rivals.empty()) return -1;
  std::vector<uint8_t> head(context.cluster_bytes);
  read_cluster(context, head.data(), c);
  // Equal claims decide nothing: the entry asked for keeps its cluster, and
  // the batch gives it to the first that comes.
  const auto better = [&](uint32_t a, int rank_a, uint32_t b, int rank_b) {
    if (rank_a != rank_b) return rank_a > rank_b;
    return stamp(list, a) > stamp(list, b);
  };
  std::vector<Claim> claims{judge_claim(list, i, c, head)};
  for (uint32_t j : rivals) claims.push_back(judge_claim(list, j, c, head));
  prove_claims(context, list, claims);
  const Claim* best = &claims.front();
  for (const Claim& claim : claims) {
    if (better(claim.entry, claim.rank, best->entry, best->rank)) best = &claim;
  }
  return best->entry == i ? -1 : static_cast<int64_t>(best->entry);
}

std::vector<RankedCluster> ranked_first_clusters(RecoveryContext& context,
                                                 const DirectoryList& list,
                                                 uint32_t i) {
  std::vector<Claim> claims;
  std::vector<uint8_t> head(context.cluster_bytes);
  for (Cluster c : first_cluster_candidates(context, list, i)) {
    if (!cluster_is_free(context, c)) continue;
    // Entry after entry, the candidates of each high word go on in sequence.
    read_cluster_in_sequence(context, head.data(), c);
    if (all_zero(head)) continue;
    claims.push_back(judge_claim(list, i, c, head));
  }
  prove_claims(context, list, claims);
  std::vector<RankedCluster> ranked;
  for (const Claim& claim : claims) ranked.push_back({claim.cluster, claim.rank});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const RankedCluster& a, const RankedCluster& b) {
                     return a.rank > b.rank;
                   });
  return ranked;
}

}  // namespace zelk
