/*
 * Works out where an earlier format of the same volume put its clusters and how large they were,
 * then builds a volume that reads through that layout. While a scan shows its clusters, the
 * sampler collects the byte offsets of sectors that open like a folder. Those folders are read
 * again for the subfolders they name, and each cluster number is paired with each other offset to
 * vote for a cluster size and heap start. The winner counts only when it beats the volume's
 * present layout. Offsets must stay in ascending order from sampling to naming.
 */
#include "lost/exfat_geometry.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "exfat/entry_set.h"

namespace zelk {

namespace {

using exfat::kEntryBytes;

// A folder opens where whole sets begin; the sets of one folder lie in
// every sector of it, so a sector whose sector before ends with a set's
// entry (or a root's own) is the inside of a folder, not its start.
bool inside_folder(const uint8_t* sector_before, uint32_t bps) {
  // Looks only at the last 32-byte entry of the sector. Masking off the in-use bit makes 0x85 and
  // a deleted 0x05 count alike, while a zero type means the folder before has ended, so a new one
  // may start next.
  const uint8_t type = sector_before[bps - kEntryBytes];
  const uint8_t kind = type & 0x7F;
  return type != 0 && (kind == 0x05 || kind == 0x40 || kind == 0x41 ||
                       kind == 0x01 || kind == 0x02 || kind == 0x03 || kind == 0x20);
}

// At most this many bytes from a sector are judged: the first sets of a
// folder, whatever the cluster size.
constexpr uint32_t kSampleBytes = 4096;
constexpr uint64_t kNamingBytes = 32 * 1024;

}  // namespace

// With one-sector clusters counted from the volume's start, a folder length need only be a
// multiple of the sector size, and a cluster number need only stay below the sector count, to pass
// the sanity check.
exfat::BootRegion any_cluster_size(const exfat::BootRegion& boot) {
  exfat::BootRegion any = boot;
  any.sectors_per_cluster_shift = 0;
  any.cluster_heap_offset = 0;
  any.cluster_count = static_cast<uint32_t>(
      std::min<uint64_t>(boot.volume_length, 0xFFFFFFF5u));
  return any;
}

// The volume is held by reference, here and in the inner folder test, so it must outlive the
// sampler.
ExfatSectorSampler::ExfatSectorSampler(const exfat::Volume& volume, uint32_t most)
    : volume_(volume), test_(volume), any_size_(any_cluster_size(volume.boot)),
      most_(most) {}

ClusterLook ExfatSectorSampler::look(const uint8_t* bytes, uint32_t size,
                                     Cluster c) const {
  const uint32_t bps = volume_.boot.bytes_per_sector();
  const uint64_t at = volume_.boot.cluster_offset(c);
  for (uint32_t s = 0; s + bps <= size && offsets_.size() < most_; s += bps) {
    const uint8_t* p = bytes + s;
    // What a folder opens with: a File entry, live or deleted, or a
    // root's own live entry (most sectors of file data stop here).
    const uint8_t type = p[0];
    if ((type & 0x7F) != 0x05 && type != 0x81 && type != 0x82 && type != 0x83 &&
        type != 0xA0) {
      continue;
    }
    // The sector before comes from this buffer or, for the first sector, from the saved tail,
    // which serves only if the cluster last shown was c - 1. After a gap there is nothing to
    // compare with, and the sector is judged on its own entries.
    const uint8_t* before = s != 0                                   ? p - bps
                            : (tail_of_ + 1 == c && !tail_.empty()) ? tail_.data()
                                                                    : nullptr;
    if (before != nullptr && inside_folder(before, bps)) continue;
    if (look_at_exfat_folder(p, std::min(size - s, kSampleBytes), any_size_,
                             volume_.upcase) != ClusterLook::kNotDirectory) {
      offsets_.push_back(at + s);
    }
  }
  if (size >= bps) {
    tail_.assign(bytes + size - bps, bytes + size);
    tail_of_ = c;
  }
  // The scan gets the volume's own verdict on the cluster; sampling never changes it.
  return test_.look(bytes, size, c);
}

std::vector<NamedFolder> named_folders(exfat::ByteSource& source,
                                       const exfat::Volume& volume,
                                       const std::vector<uint64_t>& offsets,
                                       uint32_t most) {
  const exfat::BootRegion any = any_cluster_size(volume.boot);
  std::vector<NamedFolder> named;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> bytes;
  for (uint64_t offset : offsets) {
    // Stopping at the first offset past the source is right only because offsets ascend.
    if (named.size() >= most || offset >= source.size()) break;
    bytes.resize(static_cast<size_t>(std::min(kNamingBytes, source.size() - offset)));
    if (!source.read(offset, bytes.data(), bytes.size())) continue;
    const size_t count = bytes.size() / kEntryBytes;
    for (size_t at = 0; at < count && named.size() < most;) {
      const uint8_t* entry = bytes.data() + at * kEntryBytes;
      if (entry[0] == 0) break;
      if ((entry[0] & 0x7F) != (exfat::kFileEntry & 0x7F)) {
        ++at;
        continue;
      }
      exfat::EntrySet set;
      // At least one entry is stepped over, so the loop ends even if the parser consumes none.
      at += std::max<size_t>(
          1, exfat::parse_entry_set(entry, count - at, 0, &volume.upcase, set));
      // Past the folder's end the bytes are another cluster's: no more.
      if (!sane_entry_set(set, any)) break;
      // Deleted sets count too. The first folder to name a cluster is kept as its namer; later
      // namings are dropped.
      if (set.is_directory() && seen.insert(set.first_cluster).second) {
        named.push_back({set.first_cluster, set.data_length, offset});
      }
    }
  }
  return named;
}

ExfatGeometryGuess guess_exfat_geometry(uint32_t bytes_per_sector,
                                        uint64_t volume_bytes,
                                        uint32_t current_cluster_bytes,
                                        uint64_t current_heap,
                                        const std::vector<uint64_t>& offsets,
                                        const std::vector<NamedFolder>& named) {
  ExfatGeometryGuess guess;
  if (bytes_per_sector == 0) return guess;
  GeometryVotes votes(bytes_per_sector, kMostExfatClusterBytes, volume_bytes);
  std::vector<uint64_t> folders;
  for (uint64_t o : offsets) {
    if (o % bytes_per_sector == 0 && o < volume_bytes) folders.push_back(o);
  }
  std::sort(folders.begin(), folders.end());
  // A repeated offset would let one pair vote twice.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // Every pair of one size votes for its start; only the start most pairs
  // of each size agree on goes to the votes, which keeps them small.
  struct Pair {
    uint64_t start;
    size_t name;
    uint64_t offset;
  };
  std::vector<Pair> pairs;
  for (uint64_t size = bytes_per_sector; size <= kMostExfatClusterBytes; size *= 2) {
    pairs.clear();
    for (size_t n = 0; n < named.size(); ++n) {
      const NamedFolder& f = named[n];
      // A sane set may carry cluster 0 with length 0; dropping clusters below 2 also keeps the
      // subtraction below from wrapping.
      if (f.cluster < 2 || f.length == 0 || f.length % size != 0) continue;
      // Cluster 10 at 32768 bytes lies 8 * 32768 = 262144 bytes into the heap, so a folder at
      // 1310720 puts the heap start at 1048576.
      const uint64_t before = uint64_t{f.cluster - 2} * size;
      for (uint64_t o : folders) {
        if (o == f.namer || o < before || size > volume_bytes - o) continue;
        pairs.push_back({o - before, n, o});
      }
    }
    // Sorting brings equal starts together, so each run's length is its number of agreeing pairs.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      return a.start < b.start;
    });
    size_t best_from = 0;
    size_t best_count = 0;
    for (size_t k = 0; k < pairs.size();) {
      size_t end = k;
      while (end < pairs.size() && pairs[end].start == pairs[k].start) ++end;
      // Counted even when another start wins this size, since the caller compares the two.
      if (size == current_cluster_bytes && pairs[k].start == current_heap) {
        guess.current_votes = static_cast<uint32_t>(end - k);
      }
      // Strictly greater: on a tie the lowest start stays.
      if (end - k > best_count) {
        best_from = k;
        best_count = end - k;
      }
      k = end;
    }
    for (size_t k = best_from; k < best_from + best_count; ++k) {
      votes.vote(size, named[pairs[k].name].cluster, pairs[k].offset);
    }
  }
  guess.best = votes.best();
  // A single pair always agrees with itself, so it proves nothing.
  if (guess.best && guess.best->votes < 2) guess.best.reset();
  return guess;
}

std::optional<OldGeometry> old_exfat_geometry(exfat::ByteSource& source,
                                              const exfat::Volume& volume,
                                              const std::vector<uint64_t>& offsets) {
  const exfat::BootRegion& boot = volume.boot;
  const uint64_t heap = uint64_t{boot.cluster_heap_offset} * boot.bytes_per_sector();
  const ExfatGeometryGuess guess = guess_exfat_geometry(
      boot.bytes_per_sector(), std::min(source.size(), boot.volume_length * boot.bytes_per_sector()),
      static_cast<uint32_t>(boot.cluster_bytes()), heap, offsets,
      named_folders(source, volume, offsets));
  // A tie goes to the volume's present layout.
  if (!guess.best || guess.best->votes <= guess.current_votes ||
      (guess.best->cluster_bytes == boot.cluster_bytes() &&
       guess.best->data_start == heap)) {
    return std::nullopt;
  }
  return guess.best;
}

exfat::Volume old_exfat_volume(const exfat::Volume& volume, const OldGeometry& old) {
  exfat::Volume v;
  v.boot = volume.boot;
  const uint32_t bps = volume.boot.bytes_per_sector();
  // With 512-byte sectors and 32768-byte clusters the shift ends at 6, as 512 << 6 is 32768.
  uint8_t shift = 0;
  while ((uint64_t{bps} << shift) < old.cluster_bytes) ++shift;
  v.boot.sectors_per_cluster_shift = shift;
  v.boot.cluster_heap_offset = static_cast<uint32_t>(old.data_start / bps);
  const uint64_t sectors = volume.boot.volume_length;
  // Whole clusters between the heap and the volume's end: 1000000 sectors with the heap at 2048
  // and shift 6 give 997952 >> 6 = 15593. A heap at or past the end gives 0 instead of wrapping.
  v.boot.cluster_count = static_cast<uint32_t>(std::min<uint64_t>(
      sectors > v.boot.cluster_heap_offset
          ? (sectors - v.boot.cluster_heap_offset) >> shift
          : 0,
      0xFFFFFFF5u));
  v.boot.root_cluster = 0;
  v.upcase = volume.upcase;
  v.label = volume.label;
  return v;
}

}  // namespace zelk
