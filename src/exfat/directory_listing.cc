#include "exfat/directory_listing.h"

#include <algorithm>

#include "exfat/cluster_chain.h"

namespace zelk::exfat {
namespace {

// The longest set: a File entry and 255 secondaries.
constexpr size_t kLongestSet = 256;

}  // namespace

DirectoryListing list_directory(ByteSource& source, const BootRegion& boot,
                                const DirectoryPlace& place,
                                const UpcaseTable* upcase) {
  DirectoryListing listing;
  const uint64_t cluster_bytes = boot.cluster_bytes();
  const uint32_t most_clusters = static_cast<uint32_t>(
      std::max<uint64_t>(1, kMostDirectoryBytes / cluster_bytes));
  listing.fault = cluster_chain(source, boot, place.first_cluster,
                                place.no_fat_chain, place.data_length,
                                most_clusters, listing.clusters);
  // A chain cut short still lists what it reached.
  if (!listing.fault.ok() && listing.fault.error != Error::ChainTooShort) {
    if (listing.clusters.empty()) return listing;
  }

  // A window of entries: what is left of the clusters read so far, refilled
  // a cluster at a time, so that a set across a cluster boundary is whole.
  std::vector<uint8_t> window;
  std::vector<uint64_t> offsets;  // volume offset of each entry in window
  size_t next_cluster = 0;
  size_t at = 0;  // entry index in the window
  bool ended = false;
  const size_t per_cluster = static_cast<size_t>(cluster_bytes / kEntryBytes);
  while (!ended) {
    while (window.size() / kEntryBytes - at < kLongestSet &&
           next_cluster < listing.clusters.size()) {
      if (at > 0) {
        window.erase(window.begin(), window.begin() + at * kEntryBytes);
        offsets.erase(offsets.begin(), offsets.begin() + at);
        at = 0;
      }
      const uint32_t cluster = listing.clusters[next_cluster++];
      const uint64_t base = boot.cluster_offset(cluster);
      const size_t old = window.size();
      window.resize(old + per_cluster * kEntryBytes);
      if (!source.read(base, window.data() + old, per_cluster * kEntryBytes)) {
        window.resize(old);
        listing.fault = fault(Error::ReadFailed, base);
        next_cluster = listing.clusters.size();
        break;
      }
      for (size_t i = 0; i < per_cluster; ++i) {
        offsets.push_back(base + i * kEntryBytes);
      }
    }
    const size_t available = window.size() / kEntryBytes - at;
    if (available == 0) break;
    const uint8_t* entry = window.data() + at * kEntryBytes;
    const uint8_t type = entry[0];
    if (type == 0x00) {
      ended = true;  // end of directory: nothing follows
    } else if ((type & 0x7F) == (kFileEntry & 0x7F)) {
      EntrySet set;
      at += parse_entry_set(entry, available, offsets[at], upcase, set);
      listing.sets.push_back(std::move(set));
    } else {
      if ((type & kInUse) != 0 && (type & 0x40) == 0) {
        OtherEntry other;
        other.where = offsets[at];
        std::copy(entry, entry + kEntryBytes, other.bytes.begin());
        listing.others.push_back(other);
      }
      ++at;  // stray secondaries and unused entries
    }
  }
  return listing;
}

}  // namespace zelk::exfat
