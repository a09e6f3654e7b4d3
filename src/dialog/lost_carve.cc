/*
 * Reads a drive's clusters in large transfers and gets files back from them by their format.
 * carve_free_clusters hands the free clusters to the carver, then builds a directory list in
 * memory with a slot per file found and links the chains. The other two start from a known first
 * cluster and size and only return a chain: propose_by_format searches for one the format proves,
 * straight_by_format_end accepts consecutive clusters when the file's end mark is where the size
 * puts it. Each makes its own DriveClusterReader, which keeps a reference to the context and so
 * must not outlive it.
 */
#include "dialog/lost_carve.h"

#include <algorithm>
#include <cstring>

#include "volume/directory.h"

namespace zelk {

// With the default transfer of 1 MiB, clusters of 4096 bytes are read 256 at a time; a cluster
// larger than the transfer is still read whole. cluster_bytes must not be 0, as it divides here.
DriveClusterReader::DriveClusterReader(const DriveContext& context,
                                       uint32_t transfer_bytes)
    : context_(context),
      per_transfer_(std::max<uint32_t>(1, transfer_bytes / context.cluster_bytes)) {}

bool DriveClusterReader::read_run(uint32_t first, uint32_t count, uint8_t* out) {
  const uint32_t sectors = sectors_per_cluster(context_);
  // Data clusters are numbered from 2, so cluster 5 with 8 sectors per cluster starts 24 sectors
  // after the first data sector.
  const uint64_t sector = uint64_t{context_.params->first_data_sector} +
                          uint64_t{first - 2} * sectors;
  return context_.drives->read(context_.drive, out, static_cast<uint32_t>(sector),
                               count * sectors) == kTransferOk;
}

bool DriveClusterReader::read_cluster(uint32_t cluster, std::span<uint8_t> out) {
  const uint32_t cs = context_.cluster_bytes;
  const Cluster highest = highest_cluster_number(context_);
  if (cluster < 2 || cluster > highest || out.size() < cs) return false;
  // The window covers window_count_ clusters from window_first_ on. The count starts at 0, so the
  // first call misses, and the first test keeps the subtraction from wrapping below zero.
  if (cluster < window_first_ || cluster - window_first_ >= window_count_) {
    const uint32_t count = static_cast<uint32_t>(
        std::min<uint64_t>(per_transfer_, uint64_t{highest} - cluster + 1));
    window_.resize(size_t{count} * cs);
    // Emptied before the read, because the buffer is about to be overwritten: if the read fails,
    // the old range must not be served from it.
    window_count_ = 0;
    if (!read_run(cluster, count, window_.data())) {
      // A bad spot costs only its own cluster.
      return read_run(cluster, 1, out.data());
    }
    window_first_ = cluster;
    window_count_ = count;
  }
  std::memcpy(out.data(), window_.data() + size_t{cluster - window_first_} * cs, cs);
  return true;
}

namespace {

// A chain of 5, 9, 10 gives 5 -> 9, 9 -> 10 and 10 -> end of chain; an empty one writes nothing.
void link_chain(DriveContext& context, const std::vector<uint32_t>& chain) {
  for (size_t k = 0; k < chain.size(); ++k) {
    set_fat_entry(context, chain[k],
                  k + 1 < chain.size() ? chain[k + 1] : kEndOfChain);
  }
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

CarvedFolder carve_free_clusters(DriveContext& context,
                                 const CarveProgress& progress,
                                 const std::vector<uint32_t>* opening) {
  CarvedFolder out;
  std::vector<uint32_t> free;
  const Cluster highest = highest_cluster_number(context);
  // The list is complete, and in ascending order, before any carved chain is linked, so the links
  // made further down can't change what is carved.
  for (Cluster c = 2; c <= highest; ++c)
    if (cluster_is_free(context, c)) free.push_back(c);
  DriveClusterReader reader(context);
  CarveLimits limits;
  // A slot's size field holds 32 bits.
  limits.most_file_bytes = std::min<uint64_t>(limits.most_file_bytes, UINT32_MAX);
  out.result =
      carve_clusters(free, context.cluster_bytes, reader, limits, progress, opening);
  const size_t n = out.result.files.size();
  out.list.entry_count = static_cast<uint32_t>(n);
  // exFAT has no FAT table: the slots are FAT32 ones in memory.
  out.list.fat_type = context.fat != nullptr ? fat_type(context) : FatType::Fat32;
  // At least one slot is allocated, so the list has a valid buffer even when nothing was carved;
  // entry_count stays 0 then.
  out.list.entries = std::make_unique<uint8_t[]>(std::max<size_t>(1, n) * kDirEntryBytes);
  std::memset(out.list.entries.get(), 0, std::max<size_t>(1, n) * kDirEntryBytes);
  for (uint32_t i = 0; i < n; ++i) {
    const CarvedFile& file = out.result.files[i];
    out.names.push_back(carved_file_name(file));
    // The slot takes the name in upper case, as short names are stored, while out.names keeps the
    // carver's spelling at the same index.
    set_entry_name(out.list, i, upper(out.names.back()).c_str());
    uint8_t* slot = entry_bytes(out.list, i);
    slot[kEntryAttribute] = 0x20;  // archive
    slot[12] = 0x18;  // base and extension in lower case
    set_entry_first_cluster(out.list, i, file.chain.front());
    set_entry_size(out.list, i, static_cast<uint32_t>(file.size));
    link_chain(context, file.chain);
  }
  return out;
}

ProposedChain propose_by_format(DriveContext& context, Cluster first,
                                uint32_t size,
                                const std::vector<ClusterRun>& others,
                                const std::vector<Cluster>& opening,
                                const std::unordered_set<Cluster>& also_free) {
  ProposedChain none;
  const uint32_t count = file_cluster_count(context, size);
  const Cluster highest = highest_cluster_number(context);
  FormatSearchRequest request;
  request.cluster_size = context.cluster_bytes;
  request.first_cluster = first;
  request.file_size = size;
  // The free clusters after the first one, as far as the search's gaps
  // can reach.
  const uint64_t reach = uint64_t{count} + uint64_t{request.bounds.max_gap} *
                                               request.bounds.max_gaps + 4096;
  for (Cluster c = first + 1; c <= highest && request.candidates.size() < reach; ++c)
    if (cluster_is_free(context, c) || also_free.count(c) != 0)
      request.candidates.push_back(c);
  if (!request.candidates.empty()) {
    // Candidates were added in ascending order, so back() is the highest one and bounds the walk.
    // The binary search needs `opening` sorted and starts past the file's own first cluster.
    for (auto at = std::upper_bound(opening.begin(), opening.end(), first);
         at != opening.end() && *at <= request.candidates.back(); ++at) {
      request.foreign.push_back(*at);
      // Where another file opens, a gap most likely begins: the search
      // tries there first (its run's length is unknown; gaps of 1, 2, 3...
      // clusters follow).
      request.other_runs.push_back({*at, 2});
    }
  }
  // A run's first cluster is never a candidate: not so for those a later
  // file may have taken.
  for (const ClusterRun& run : others)
    if (also_free.count(run.first) == 0 && run.first > first && run.first - first <= reach * 4) request.other_runs.push_back(run);
  // A file begun before this one whose run reaches past its start lies in
  // pieces among its clusters: its search, which judges this one's proof,
  // starts before it.
  Cluster earliest = first;
  // Example: first is 120 and another file starts at 100 with a run of 50. It reaches to 149, past
  // 120, so it is added and earliest becomes 100.
  for (const ClusterRun& run : others) {
    if (run.first < first && uint64_t{run.first} + run.length > first &&
        first - run.first <= 4096) {
      request.other_runs.push_back(run);
      earliest = std::min(earliest, run.first);
    }
  }
  // Collects the free clusters between that earlier start and this file, 101 to 119 in the
  // example. Without such a file earliest equals first and the loop does not run.
  for (Cluster c = earliest + 1; c < first; ++c)
    if (cluster_is_free(context, c) || also_free.count(c) != 0) request.before.push_back(c);
  // A few hundred checks of the file at most: a lost file's search runs
  // once per file of the tree.
  request.bounds.max_decoded_bytes =
      std::clamp<uint64_t>(uint64_t{256} * size, 64u << 20, request.bounds.max_decoded_bytes);
  DriveClusterReader reader(context);
  const FormatSearchResult found = search_format_chain(request, reader);
  // Even a proven chain is dropped when its length differs from the number of clusters the size
  // calls for.
  if (!found.proven() || found.chain.size() != count) return none;
  ProposedChain chain;
  chain.clusters.assign(found.chain.begin(), found.chain.end());
  chain.proven = true;
  return chain;
}

ProposedChain straight_by_format_end(DriveContext& context, Cluster first,
                                     uint32_t size,
                                     const std::vector<Cluster>& opening) {
  ProposedChain none;
  const uint32_t count = file_cluster_count(context, size);
  const uint32_t cs = context.cluster_bytes;
  // A file of one cluster has no chain to propose, and with at least two the read of cluster first
  // + count - 2 below can't fall before the file. The sum is taken in 64 bits so that it can't
  // wrap.
  if (count < 2 || uint64_t{first} + count - 1 > highest_cluster_number(context))
    return none;
  for (Cluster c = first + 1; c < first + count; ++c)
    if (!cluster_is_free(context, c)) return none;
  const auto near = std::upper_bound(opening.begin(), opening.end(), first);
  // Another file opening inside the range means this one can't simply run through it. This and the
  // FAT checks come before the disk reads because they cost none.
  if (near != opening.end() && *near < first + count) return none;
  DriveClusterReader reader(context);
  std::vector<uint8_t> head(cs);
  std::vector<uint8_t> tail(2 * size_t{cs});
  if (!reader.read_cluster(first, head)) return none;
  // The last bytes may straddle two clusters.
  if (!reader.read_cluster(first + count - 2, std::span(tail).first(cs)) ||
      !reader.read_cluster(first + count - 1, std::span(tail).subspan(cs)))
    return none;
  const FileFormat* format = identify_format(head);
  if (format == nullptr) return none;
  // Where the file ends within the two clusters of tail. For 10000 bytes in clusters of 4096,
  // count is 3, the last cluster holds 10000 - 8192 = 1808 bytes and end is 4096 + 1808 = 5904.
  const size_t end = size_t{cs} + (size - uint64_t{count - 1} * cs);
  // before_end is the number of bytes between the mark and the end of the file: 4 for the checksum
  // after PNG's IEND, up to 2 for a line ending after PDF's %%EOF.
  auto ends_with = [&](std::string_view mark, size_t before_end) {
    if (end < before_end + mark.size()) return false;
    return std::memcmp(tail.data() + end - before_end - mark.size(), mark.data(),
                       mark.size()) == 0;
  };
  const std::string_view name = format->name;
  bool marked = false;
  if (name == "JPEG") marked = ends_with("\xFF\xD9", 0);
  if (name == "PNG") marked = ends_with("IEND", 4);
  if (name == "PDF") marked = ends_with("%%EOF", 0) || ends_with("%%EOF", 1) ||
                              ends_with("%%EOF", 2);
  // The end record is 22 bytes without an archive comment: the 4 of its signature and 18 more. An
  // archive with a comment does not match.
  if (name == "ZIP") marked = ends_with(std::string_view("PK\x05\x06", 4), 18);
  if (!marked) return none;
  // proven is not set here, unlike in propose_by_format: the end mark fits, but the bytes between
  // were not checked.
  ProposedChain chain;
  for (Cluster c = first; c < first + count; ++c) chain.clusters.push_back(c);
  return chain;
}

}  // namespace zelk
