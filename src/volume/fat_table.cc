/*
 * Keeps a FAT in memory as pages of whole sectors, read on demand, and tracks edits until they are
 * written. The first set() on a page marks it dirty and saves its bytes in originals[0]; the slots
 * after that hold the other copies, in the order written_copies() gives. Changed sectors are found
 * by comparing a dirty page with originals[0]. A caller edits with set(), can use
 * check_unchanged() to compare the disk with the originals, and ends with write_changes() or
 * discard(). Loading a page may drop clean ones from the cache; dirty ones stay.
 */
#include "volume/fat_table.h"

#include <algorithm>
#include <cstring>

#include "volume/sector_io.h"
#include "os/byte_order.h"

namespace zelk {

namespace {

// A page is read in one transfer; 64 KB holds a whole FAT12 table, so no
// 12-bit entry ever straddles two pages in practice (the code allows it).
constexpr uint32_t kPageBytes = 65536;
// Clean pages are dropped beyond this many (4 MB): the FAT of a 2 TB volume
// is far larger than the memory ZELK allows itself.
constexpr size_t kMaxPages = 64;

// The little-endian value of an aligned entry's bytes (2 or 4 of them).
inline Cluster aligned_entry(const uint8_t* at, uint32_t width) {
  return width == 4 ? load_le32(at) : load_le16(at);
}

}  // namespace

FatTable::FatTable(SectorAccess& access, const FatLayout& layout)
    : access_(access), layout_(layout), ops_(fat_entry_ops(layout.type)) {
  const uint32_t sector = std::max<uint32_t>(layout_.bytes_per_sector, 1);
  // A page is a whole number of sectors: 128 of 512 bytes, or 16 of 4096. A sector larger than
  // kPageBytes would still give a page of one sector.
  page_bytes_ = std::max<uint32_t>(kPageBytes / sector, 1) * sector;
}

uint64_t FatTable::entry_offset(Cluster n) const { return ops_.offset(n); }

uint32_t FatTable::page_count() const {
  return static_cast<uint32_t>((table_bytes() + page_bytes_ - 1) / page_bytes_);
}

// The last page can be short: with 512-byte sectors and 200 sectors per FAT, page 0 has 128 and
// page 1 has 72. The page must lie within the table, or the subtraction wraps.
uint32_t FatTable::page_sectors(uint32_t page) const {
  const uint32_t per_page = page_bytes_ / layout_.bytes_per_sector;
  const uint64_t first = uint64_t{page} * per_page;
  return static_cast<uint32_t>(
      std::min<uint64_t>(per_page, layout_.sectors_per_fat - first));
}

Sector FatTable::copy_sector(uint32_t copy, uint32_t page_index) const {
  return layout_.first_sector + Sector{copy} * layout_.sectors_per_fat +
         Sector{page_index} * (page_bytes_ / layout_.bytes_per_sector);
}

FatTable::Page& FatTable::page(uint32_t index) const {
  Page& p = page_only(index);
  read_mirrors(index, p);
  return p;
}

void FatTable::read_mirrors(uint32_t index, Page& p) const {
  if (p.mirrors_read) return;
  // The other copies as they are now, so that the check before writing
  // sees a change made to any of them while an entry is open.
  const uint32_t count = page_sectors(index);
  // written_copies() lists the active copy first and originals[0] is reserved for it, so pushing
  // the others in list order keeps originals[k] matched to copies[k] in check_unchanged().
  for (uint32_t copy : written_copies()) {
    if (copy == layout_.active_copy) continue;
    std::vector<uint8_t> other(p.bytes.size());
    int code = access_.read(copy_sector(copy, index), count, other.data());
    if (code != kTransferOk) report_disk_error("read fat", 0, code);
    p.originals.push_back(std::move(other));
  }
  p.mirrors_read = true;
}

FatTable::Page& FatTable::page_only(uint32_t index) const {
  if (index == last_index_) return *last_page_;
  auto found = pages_.find(index);
  if (found == pages_.end()) {
    // This can drop every clean page, so a reference or byte pointer into a clean page must not be
    // used after another page is asked for. The limit is soft: dirty pages stay even beyond it.
    if (pages_.size() >= kMaxPages) drop_clean_pages();
    Page fresh;
    const uint32_t count = page_sectors(index);
    // A dropped page's buffer, so that a long scan neither allocates nor
    // clears a page for every page it reads.
    if (!spare_.empty()) {
      fresh.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    fresh.bytes.resize(size_t{count} * layout_.bytes_per_sector);
    int code = access_.read(copy_sector(layout_.active_copy, index), count,
                            fresh.bytes.data());
    if (code != kTransferOk) report_disk_error("read fat", 0, code);
    // Slot 0 stays empty until make_dirty() fills it, but it must exist before read_mirrors()
    // appends the other copies.
    fresh.originals.resize(1);
    found = pages_.emplace(index, std::move(fresh)).first;
  }
  last_index_ = index;
  last_page_ = &found->second;
  return found->second;
}

void FatTable::drop_clean_pages() const {
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->second.dirty) {
      ++it;
      continue;
    }
    spare_.push_back(std::move(it->second.bytes));
    it = pages_.erase(it);
  }
  last_index_ = UINT32_MAX;
  last_page_ = nullptr;
}

uint8_t* FatTable::byte_at(uint64_t offset) const {
  Page& p = page(static_cast<uint32_t>(offset / page_bytes_));
  return p.bytes.data() + offset % page_bytes_;
}

bool FatTable::holds(Cluster n) const {
  return entry_offset(n) + ops_.read_bytes <= table_bytes();
}

bool FatTable::within_page(uint64_t offset) const {
  return offset % page_bytes_ + ops_.read_bytes <= page_bytes_;
}

Cluster FatTable::get_from_pages(Cluster n) const {
  // An entry outside the table reads as end of chain, so following a link there stops instead of
  // reading beyond the buffer.
  if (!holds(n)) return kEndOfChain;
  const uint64_t offset = entry_offset(n);
  if (within_page(offset)) return ops_.normal(ops_.load(byte_at(offset), n));
  // A FAT12 entry can start on a page's last byte. Its bytes are copied one at a time, as loading
  // the second page may drop the first.
  uint8_t spill[4];
  for (uint32_t k = 0; k < ops_.read_bytes; ++k) spill[k] = *byte_at(offset + k);
  return ops_.normal(ops_.load(spill, n));
}

void FatTable::make_dirty(uint32_t page_index, Page& p) {
  // Without this return a second edit would overwrite the snapshot with bytes that are already
  // changed.
  if (p.dirty) return;
  read_mirrors(page_index, p);
  p.dirty = true;
  p.originals[0] = p.bytes;
}

void FatTable::set(Cluster n, Cluster value) {
  if (!holds(n)) return;
  const uint64_t offset = entry_offset(n);
  const uint64_t width = ops_.read_bytes;
  const uint32_t first_page = static_cast<uint32_t>(offset / page_bytes_);
  const uint32_t last_page =
      static_cast<uint32_t>((offset + width - 1) / page_bytes_);
  // Both pages of a straddling entry are dirty before anything is stored, and a dirty page cannot
  // be dropped while the other is loaded.
  for (uint32_t i = first_page; i <= last_page; ++i) make_dirty(i, page(i));
  if (within_page(offset)) {
    ops_.store(byte_at(offset), n, value);
    return;
  }
  uint8_t spill[4];
  for (uint32_t k = 0; k < width; ++k) spill[k] = *byte_at(offset + k);
  ops_.store(spill, n, value);
  for (uint32_t k = 0; k < width; ++k) *byte_at(offset + k) = spill[k];
}

Cluster FatTable::next_zero(Cluster from) const {
  const Cluster highest = layout_.highest_cluster;
  if (from < 2) from = 2;
  const uint32_t width = ops_.read_bytes;
  // Entries that share bytes (12 bits) are looked at one by one.
  if (ops_.offset(1) != width) {
    for (Cluster n = from; n <= highest; ++n) {
      if (get(n) == kFreeCluster) return n;
    }
    return highest + 1;
  }
  const uint32_t per_page = page_bytes_ / width;
  Cluster n = from;
  while (n <= highest) {
    const uint64_t offset = entry_offset(n);
    if (offset + width > table_bytes()) break;
    const uint32_t index = static_cast<uint32_t>(offset / page_bytes_);
    // The pages passed over are read without their mirrors: a scan reads
    // far more pages than a recovery changes. The page of the zero found
    // gets them, as every page a caller looks at does.
    Page& p = page_only(index);
    const uint8_t* bytes = p.bytes.data();
    const uint32_t start = static_cast<uint32_t>(offset % page_bytes_) / width;
    const uint32_t in_page = static_cast<uint32_t>(p.bytes.size()) / width;
    const uint64_t left = uint64_t{highest} - n + 1;
    // The bound by left keeps the scan from passing highest. A FAT16 page of 65536 bytes has 32768
    // entries: from n = 2 a full page covers 2 to 32767, and the scan goes on at n = 32768, the
    // start of page 1.
    const uint32_t end =
        static_cast<uint32_t>(std::min<uint64_t>(in_page, start + left));
    for (uint32_t k = start; k < end; ++k) {
      if ((aligned_entry(bytes + size_t{width} * k, width) & ops_.mask) == 0) {
        read_mirrors(index, p);
        return n + (k - start);
      }
    }
    if (end < in_page || in_page < per_page) break;
    n += end - start;
  }
  return highest + 1;
}

bool FatTable::changed() const {
  for (const auto& [index, p] : pages_) {
    // An entry set and then set back leaves a dirty page with nothing changed, hence the
    // comparison.
    if (p.dirty && p.originals[0] != p.bytes) return true;
  }
  return false;
}

void FatTable::discard() {
  for (auto& [index, p] : pages_) {
    if (!p.dirty) continue;
    p.bytes = p.originals[0];
    p.dirty = false;
  }
}

int64_t FatTable::allocated_change() const {
  // Only FAT32 keeps a free count (in FSInfo).
  if (layout_.type != FatType::Fat32) return 0;
  const uint32_t width = ops_.read_bytes;
  int64_t change = 0;
  for (const auto& [index, p] : pages_) {
    if (!p.dirty) continue;
    for (size_t at = 0; at + width <= p.bytes.size(); at += width) {
      const bool was_free =
          (aligned_entry(p.originals[0].data() + at, width) & ops_.mask) == 0;
      const bool is_free =
          (aligned_entry(p.bytes.data() + at, width) & ops_.mask) == 0;
      // Zero to nonzero counts +1 and the reverse -1; replacing one link by another counts
      // nothing. Two entries taken and one freed give 1.
      if (was_free != is_free) change += was_free ? 1 : -1;
    }
  }
  return change;
}

std::vector<uint32_t> FatTable::changed_sectors() const {
  std::vector<uint32_t> sectors;
  const uint32_t bps = layout_.bytes_per_sector;
  const uint32_t per_page = page_bytes_ / bps;
  for (const auto& [index, p] : pages_) {
    if (!p.dirty) continue;
    for (uint32_t s = 0; s < p.bytes.size() / bps; ++s) {
      if (std::memcmp(p.bytes.data() + size_t{s} * bps,
                      p.originals[0].data() + size_t{s} * bps, bps) != 0) {
        // The number is relative to the start of a copy: sector 3 of page 1, with 128 sectors per
        // page, is 131.
        sectors.push_back(index * per_page + s);
      }
    }
  }
  // check_unchanged() and write_changes() build their runs by comparing neighbours, so they need
  // ascending order.
  std::sort(sectors.begin(), sectors.end());
  return sectors;
}

std::vector<uint32_t> FatTable::written_copies() const {
  // A table that is not mirrored or is read-only lists just the active copy, so read_mirrors()
  // reads nothing more for it.
  if (!layout_.mirrored || layout_.read_only) return {layout_.active_copy};
  std::vector<uint32_t> copies;
  copies.push_back(layout_.active_copy);
  for (uint32_t c = 0; c < layout_.copies; ++c) {
    if (c != layout_.active_copy) copies.push_back(c);
  }
  return copies;
}

// A difference is not an error: it returns kTransferOk with same false. After a failed read same
// is still true, so the returned code has to be looked at first.
int FatTable::check_unchanged(bool& same) const {
  same = true;
  const uint32_t bps = layout_.bytes_per_sector;
  const uint32_t per_page = page_bytes_ / bps;
  // A run of adjacent changed sectors in one transfer, up to a megabyte.
  const size_t most = std::max<size_t>(1, (size_t{1} << 20) / bps);
  const std::vector<uint32_t> copies = written_copies();
  const std::vector<uint32_t> sectors = changed_sectors();
  std::vector<uint8_t> fresh;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1 &&
           j - i < most) {
      ++j;
    }
    fresh.resize((j - i) * size_t{bps});
    for (size_t k = 0; k < copies.size(); ++k) {
      const Sector where = layout_.first_sector +
                           Sector{copies[k]} * layout_.sectors_per_fat +
                           sectors[i];
      int code = access_.read_fresh(where, static_cast<uint32_t>(j - i),
                                    fresh.data());
      if (code != kTransferOk) return code;
      for (size_t s = i; s < j; ++s) {
        const Page& p = pages_.at(sectors[s] / per_page);
        const size_t at = size_t{sectors[s] % per_page} * bps;
        if (std::memcmp(fresh.data() + (s - i) * bps,
                        p.originals[k].data() + at, bps) != 0) {
          same = false;
          return kTransferOk;
        }
      }
    }
    i = j;
  }
  return kTransferOk;
}

int FatTable::write_changes() {
  const uint32_t bps = layout_.bytes_per_sector;
  const uint32_t per_page = page_bytes_ / bps;
  const std::vector<uint32_t> sectors = changed_sectors();
  for (uint32_t copy : written_copies()) {
    // Runs of adjacent sectors go in one transfer.
    for (size_t i = 0; i < sectors.size();) {
      size_t j = i + 1;
      // A run stops at the end of a page, because its bytes come from that one page's buffer.
      while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1 &&
             sectors[j] / per_page == sectors[i] / per_page) {
        ++j;
      }
      const Page& p = pages_.at(sectors[i] / per_page);
      const Sector where = layout_.first_sector +
                           Sector{copy} * layout_.sectors_per_fat + sectors[i];
      int code = access_.write(
          where, static_cast<uint32_t>(j - i),
          p.bytes.data() + size_t{sectors[i] % per_page} * bps);
      if (code != kTransferOk) return code;
      i = j;
    }
  }
  // The originals take the new bytes only once every copy is written; an early return above leaves
  // the pages dirty and their sectors still counted as changed.
  for (uint32_t sector : sectors) {
    Page& p = pages_.at(sector / per_page);
    const size_t at = size_t{sector % per_page} * bps;
    for (auto& original : p.originals) {
      std::memcpy(original.data() + at, p.bytes.data() + at, bps);
    }
  }
  for (auto& [index, p] : pages_) p.dirty = false;
  return kTransferOk;
}

}  // namespace zelk
