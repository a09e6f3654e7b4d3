#pragma once
// Lost folders of an exFAT volume. exFAT folders hold no "." or "..": a
// cluster opens a folder when its first entries are whole entry sets (File,
// Stream Extension, File Name entries, live or deleted) whose set checksum
// and name hash hold, and a folder's parent is the found folder whose set
// names its first cluster with the Directory attribute. Nothing here
// writes.

#include <cstdint>
#include <vector>

#include "exfat/byte_source.h"
#include "exfat/entry_set.h"
#include "exfat/volume.h"
#include "lost/lost_links.h"
#include "lost/lost_scan.h"

namespace zelk {

// The folder test of the scan: kDirectory when the cluster opens a folder
// and holds no end mark (more clusters may follow), kDirectoryEnd when it
// holds the end mark, kNotDirectory otherwise (file data, zeros, noise).
ClusterLook look_at_exfat_folder(const uint8_t* bytes, uint32_t size,
                                 const exfat::BootRegion& boot,
                                 const exfat::UpcaseTable& upcase);
// The same for a folder's later cluster: it may open with the last
// entries of a set begun in the cluster before.
ClusterLook look_at_exfat_later(const uint8_t* bytes, uint32_t size,
                                const exfat::BootRegion& boot,
                                const exfat::UpcaseTable& upcase);

class ExfatFolderTest : public FolderTest {
 public:
  explicit ExfatFolderTest(const exfat::Volume& volume) : volume_(volume) {}
  ClusterLook look(const uint8_t* bytes, uint32_t size,
                   Cluster) const override {
    return look_at_exfat_folder(bytes, size, volume_.boot, volume_.upcase);
  }
  ClusterLook later(const uint8_t* bytes, uint32_t size) const override {
    return look_at_exfat_later(bytes, size, volume_.boot, volume_.upcase);
  }

 private:
  const exfat::Volume& volume_;
};

// A set that a lost folder may hold: whole, its checksum and name hash
// holding, its times, attributes, lengths and first cluster sane.
bool sane_entry_set(const exfat::EntrySet& set, const exfat::BootRegion& boot);

inline constexpr int kNoExfatFolder = kNoLostParent;

struct ExfatLostFolder {
  uint32_t first = 0;
  std::vector<uint32_t> clusters;  // first cluster first
  bool in_use = false;             // its first cluster is in the bitmap
  // Its clusters follow from the set naming it (NoFatChain, DataLength).
  bool exact = false;
  // Its FAT chain was gone: its later clusters were guessed from the
  // clusters that look like a folder's, nearest first.
  bool guessed = false;
  int parent = kNoExfatFolder;
  int naming = -1;  // the index of the set in the parent's sets naming it
  std::vector<exfat::EntrySet> sets;  // sane sets in folder order
  std::vector<int> children;          // in the parent's set order
};

struct ExfatLostTree {
  std::vector<ExfatLostFolder> folders;
  std::vector<int> top;  // in disk order
  size_t reachable = 0;  // found folders the live tree holds: left out
  size_t merged = 0;     // found clusters that were a folder's later ones
};

struct ExfatLostLimits {
  // Clusters of one folder (exFAT allows 256 MB); a folder not sized by
  // its parent grows while its clusters look like entries and hold no end
  // mark.
  uint32_t most_folder_clusters = 4096;
  uint64_t most_folder_bytes = uint64_t{32} << 20;
  // Folder clusters read for the whole tree: past it, folders keep the
  // clusters they have.
  uint64_t most_read_clusters = uint64_t{1} << 20;
  // Sets kept for the whole tree (a card holds far fewer files).
  uint64_t most_sets = uint64_t{1} << 19;
  // Live folders walked from the root to leave out what it reaches.
  uint32_t most_live_folders = 1u << 16;
};

ExfatLostTree build_exfat_lost_tree(exfat::ByteSource& source,
                                    const exfat::Volume& volume,
                                    const LostScan& scan,
                                    const ExfatLostLimits& limits = {});

}  // namespace zelk
