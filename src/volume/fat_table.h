#pragma once
// The file allocation table of an open volume: entries of 12, 16 or 28 bits
// read through a small cache of FAT pages, changes kept in memory with the
// bytes they replaced, and the write-back of exactly the changed sectors to
// every FAT copy after checking that nobody else changed them meanwhile.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "volume/fat_entry_ops.h"
#include "os/byte_order.h"
#include "volume/sector_access.h"
#include "volume/units.h"
#include "volume/volume_geometry.h"

namespace zelk {

inline bool is_end_of_chain(Cluster value) { return value >= kEndOfChainFirst; }

struct FatLayout {
  FatType type = FatType::Fat12;
  uint32_t bytes_per_sector = 512;
  Sector first_sector = 0;       // of FAT copy 0, from the volume's start
  uint32_t sectors_per_fat = 0;
  uint32_t copies = 1;           // FAT copies on the volume
  uint32_t active_copy = 0;      // the copy read
  bool mirrored = true;          // false: only the active copy is written
  // No copy is ever written (a read-only image): the other copies, kept to
  // be compared before a write, are not read.
  bool read_only = false;
  Cluster highest_cluster = 0;   // number of data clusters + 1
};

// Why a commit did not write.
enum class CommitResult { Written, Changed, Failed };

class FatTable {
 public:
  FatTable(SectorAccess& access, const FatLayout& layout);

  const FatLayout& layout() const { return layout_; }
  FatType type() const { return layout_.type; }

  // An entry beyond the table reads as end of chain and is never written.
  // A read error ends the program with "read fat: " and its text.
  Cluster get(Cluster n) const {
    // An aligned entry of the page looked at last (a scan's next entries,
    // a listing's next entry) without a call; such a page lies within the
    // table.
    if (ops_.bits != 12 && last_page_ != nullptr && last_page_->mirrors_read) {
      const uint64_t offset = uint64_t{n} * ops_.read_bytes;
      const uint64_t begin = uint64_t{last_index_} * page_bytes_;
      if (offset >= begin &&
          offset - begin + ops_.read_bytes <= last_page_->bytes.size()) {
        const uint8_t* at = last_page_->bytes.data() + (offset - begin);
        const Cluster raw = ops_.read_bytes == 4 ? load_le32(at) : load_le16(at);
        return ops_.normal(raw & ops_.mask);
      }
    }
    return get_from_pages(n);
  }
  void set(Cluster n, Cluster value);
  // Entry n lies within the table (and so is written by set).
  bool holds(Cluster n) const;

  // The first cluster from `from` up to highest_cluster whose entry is 0;
  // highest_cluster + 1 when there is none. Scans many entries at a time.
  Cluster next_zero(Cluster from) const;

  // Changes since the last commit or discard.
  bool changed() const;
  // Throws the changes away: the table reads as the disk again.
  void discard();

  // Clusters the changes take (free before, not now) less those they give
  // back (FAT32 only, where FSInfo counts them; 0 otherwise).
  int64_t allocated_change() const;
  // Sectors (relative to the copy's start) whose bytes differ from the disk.
  std::vector<uint32_t> changed_sectors() const;
  // Reads each changed sector of every copy to be written afresh and
  // compares it with what this table read. False (with the operation and
  // code of a failed read) when a read fails; `same` false when one differs.
  int check_unchanged(bool& same) const;
  // Writes the changed sectors to every copy to be written, copy by copy.
  // kTransferOk, or the code of the first failed write. The changes then
  // count as on the disk.
  int write_changes();
  // Drops every cached page that holds no change (a fresh look at the disk).
  void drop_clean_pages() const;

  // Bytes of the FAT copy (tests and the fuzzers).
  uint64_t table_bytes() const {
    return uint64_t{layout_.sectors_per_fat} * layout_.bytes_per_sector;
  }

 private:
  struct Page {
    std::vector<uint8_t> bytes;
    // The disk's bytes, per copy to be written (index 0 the active copy):
    // the other copies as read with the page (or, for a page a scan passed
    // over, when it is first looked at), the active one from the first
    // change on.
    std::vector<std::vector<uint8_t>> originals;
    bool mirrors_read = false;
    bool dirty = false;
  };

  Cluster get_from_pages(Cluster n) const;
  uint64_t entry_offset(Cluster n) const;
  // The entry's read_bytes at this offset lie in one page.
  bool within_page(uint64_t offset) const;
  uint32_t page_count() const;
  uint32_t page_sectors(uint32_t page) const;
  Page& page(uint32_t index) const;          // with the other copies
  Page& page_only(uint32_t index) const;     // the active copy alone
  void read_mirrors(uint32_t index, Page& p) const;
  uint8_t* byte_at(uint64_t offset) const;
  void make_dirty(uint32_t page_index, Page& p);
  std::vector<uint32_t> written_copies() const;
  Sector copy_sector(uint32_t copy, uint32_t page_index) const;

  SectorAccess& access_;
  FatLayout layout_;
  const FatEntryOps& ops_;
  uint32_t page_bytes_;
  mutable std::unordered_map<uint32_t, Page> pages_;
  mutable std::vector<std::vector<uint8_t>> spare_;  // buffers of dropped pages
  mutable uint32_t last_index_ = UINT32_MAX;
  mutable Page* last_page_ = nullptr;
};

}  // namespace zelk
