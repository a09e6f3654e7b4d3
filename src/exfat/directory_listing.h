#pragma once
// The entry sets of one directory, live and deleted, read cluster by
// cluster along its chain.

#include <array>
#include <cstdint>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/byte_source.h"
#include "exfat/entry_set.h"
#include "exfat/fault.h"
#include "exfat/upcase_table.h"

namespace zelk::exfat {

// 256 MB: the largest directory exFAT allows.
inline constexpr uint64_t kMostDirectoryBytes = uint64_t{256} << 20;

// Where a directory's entries are: the root is first_cluster with a FAT
// chain and data_length 0 (up to the end mark).
struct DirectoryPlace {
  uint32_t first_cluster = 0;
  bool no_fat_chain = false;
  uint64_t data_length = 0;
};

// The place of a folder's entries from its set (live or deleted).
inline DirectoryPlace place_of(const EntrySet& set) {
  return DirectoryPlace{set.first_cluster, set.no_fat_chain(), set.data_length};
}

// A primary entry that is not a file: bitmap (81h), up-case table (82h),
// volume label (83h), GUID (A0h) and the like, as stored.
struct OtherEntry {
  uint64_t where = 0;
  std::array<uint8_t, kEntryBytes> bytes{};
};

struct DirectoryListing {
  std::vector<EntrySet> sets;        // in directory order
  std::vector<OtherEntry> others;
  std::vector<uint32_t> clusters;    // the chain that was read
  // Why reading stopped early (chain or read error); the sets up to it are
  // kept. A set's own faults are in the set.
  Fault fault;
};

DirectoryListing list_directory(ByteSource& source, const BootRegion& boot,
                                const DirectoryPlace& place,
                                const UpcaseTable* upcase);

}  // namespace zelk::exfat
