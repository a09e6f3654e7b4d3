/*
 * Lays out a FAT volume in one flat byte vector and lets tests change it in place. The constructor
 * settles the FAT size and cluster count first, since the entry width and every later offset
 * follow from them, then writes the boot sector and the two reserved FAT entries. File and
 * directory building rest on the FAT, cluster and entry writers, which share those bytes.
 * Subdirectory slots are found by following the FAT, so a directory's clusters must be linked
 * before entries go past its first cluster. A separate function places finished volumes in a
 * partitioned disk.
 */
#include "support/image_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "os/byte_order.h"

namespace zelk::test {
namespace {

// Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14 sectors of 512.
uint32_t root_sectors(const Geometry& g) {
  return (uint32_t{g.root_entries} * 32 + g.bytes_per_sector - 1) /
         g.bytes_per_sector;
}

// Clusters that fit after the reserved sectors, the FATs and the root; a remainder smaller than a
// cluster is dropped. For the floppy, 2880 - (1 + 2 * 9 + 14) gives 2847. The sum is 64-bit so
// that large fields cannot wrap, and 0 means nothing is left for data.
uint32_t count_clusters(const Geometry& g, uint32_t sectors_per_fat) {
  const uint64_t meta = uint64_t{g.reserved_sectors} +
                        uint64_t{g.fat_count} * sectors_per_fat + root_sectors(g);
  if (meta >= g.total_sectors || g.sectors_per_cluster == 0) return 0;
  return static_cast<uint32_t>((g.total_sectors - meta) / g.sectors_per_cluster);
}

// The table needs two entries more than there are clusters, because numbering starts at 2. The
// width test must agree with is_fat16(), where the highest cluster is clusters + 1. With 2847
// clusters, 2849 entries of 12 bits round up to 4274 bytes.
uint64_t fat_bytes_for(uint32_t clusters) {
  const bool fat16 = clusters + 1 > 0x0FF5;
  return fat16 ? (clusters + 2) * 2ULL : ((clusters + 2) * 3ULL + 1) / 2;
}

void put_name(uint8_t* slot, const std::string& text) {
  std::memset(slot, ' ', 11);
  // Names of 11 characters are raw only without a dot: "HELLO12.TXT" is also 11 long but must be
  // split. The dot names need their own test, or the split below would take their dots as
  // separators.
  if (text == "." || text == ".." ||
      (text.size() == 11 && text.find('.') == std::string::npos)) {
    std::memcpy(slot, text.data(), text.size());
    return;
  }
  const size_t dot = text.find('.');
  const std::string name = text.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (name.size() > 8 || ext.size() > 3) {
    throw std::logic_error("not an 8.3 name: " + text);
  }
  std::memcpy(slot, name.data(), name.size());
  std::memcpy(slot + 8, ext.data(), ext.size());
}

}  // namespace

ImageBuilder ImageBuilder::floppy_1440() { return ImageBuilder(Geometry{}); }

ImageBuilder ImageBuilder::fat16(uint32_t total_sectors,
                                 uint8_t sectors_per_cluster,
                                 uint16_t root_entries) {
  Geometry g;
  g.sectors_per_cluster = sectors_per_cluster;
  g.reserved_sectors = 4;
  g.root_entries = root_entries;
  g.total_sectors = total_sectors;
  g.media = 0xF8;
  return ImageBuilder(g);
}

ImageBuilder::ImageBuilder(Geometry geometry) : geometry_(geometry) {
  Geometry& g = geometry_;
  if (g.bytes_per_sector < 512 || g.sectors_per_cluster == 0 || g.fat_count == 0) {
    throw std::logic_error("geometry the builder cannot lay out");
  }
  if (g.sectors_per_fat == 0) {
    uint32_t spf = 1;
    // A larger FAT leaves fewer clusters to describe, so the count is redone for each size. On the
    // floppy, 8 sectors (4096 bytes) would leave 2849 clusters needing 4277 bytes, so 9 is chosen.
    // The bound keeps the result within its 16-bit field.
    while (spf < 0xFFFF &&
           uint64_t{spf} * g.bytes_per_sector < fat_bytes_for(count_clusters(g, spf))) {
      ++spf;
    }
    g.sectors_per_fat = static_cast<uint16_t>(spf);
  }
  clusters_ = count_clusters(g, g.sectors_per_fat);
  if (clusters_ == 0) throw std::logic_error("geometry without clusters");
  // Zero bytes double as the formatted state: free FAT entries and never-used directory slots.
  bytes_.assign(uint64_t{g.total_sectors} * g.bytes_per_sector, 0);

  uint8_t* b = bytes_.data();
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "ZELKTEST", 8);
  store_le16(b + 0x0B, g.bytes_per_sector);
  b[0x0D] = g.sectors_per_cluster;
  store_le16(b + 0x0E, g.reserved_sectors);
  b[0x10] = g.fat_count;
  store_le16(b + 0x11, g.root_entries);
  // Only one of the two size fields is filled; the other stays zero from the assignment above.
  if (g.total_sectors < 0x10000) {
    store_le16(b + 0x13, static_cast<uint16_t>(g.total_sectors));
  } else {
    store_le32(b + 0x20, g.total_sectors);
  }
  b[0x15] = g.media;
  store_le16(b + 0x16, g.sectors_per_fat);
  // The media byte alone selects these values, whatever the volume's size.
  const bool floppy = g.media == 0xF0;
  store_le16(b + 0x18, floppy ? 18 : 63);
  store_le16(b + 0x1A, floppy ? 2 : 255);
  b[0x24] = floppy ? 0x00 : 0x80;
  b[0x26] = 0x29;
  store_le32(b + 0x27, 0x1234ABCD);
  std::memcpy(b + 0x2B, "NO NAME    ", 11);
  std::memcpy(b + 0x36, is_fat16() ? "FAT16   " : "FAT12   ", 8);
  b[0x3E] = 0xEB;  // the boot code only loops
  b[0x3F] = 0xFE;
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;

  // Must come after clusters_ and bytes_ are set, as fat() uses both. On FAT12 the value is cut to
  // 12 bits, so media F0h is stored as FF0h.
  fat(0, static_cast<uint16_t>(0xFF00 | g.media));
  fat(1, 0xFFFF);
}

uint16_t ImageBuilder::highest_cluster() const {
  return static_cast<uint16_t>(clusters_ + 1);
}

uint32_t ImageBuilder::cluster_bytes() const {
  return uint32_t{geometry_.sectors_per_cluster} * geometry_.bytes_per_sector;
}

// The width depends on the cluster count alone: 4084 clusters give highest cluster 4085 and FAT12,
// while 4085 clusters give FAT16.
bool ImageBuilder::is_fat16() const { return highest_cluster() > 0x0FF5; }

uint32_t ImageBuilder::first_root_sector() const {
  return geometry_.reserved_sectors +
         uint32_t{geometry_.fat_count} * geometry_.sectors_per_fat;
}

uint32_t ImageBuilder::first_data_sector() const {
  return first_root_sector() + root_sectors(geometry_);
}

// Cluster 2 is the first in the data area. On the floppy that is sector 33, byte 16896.
uint64_t ImageBuilder::cluster_offset(uint16_t n) const {
  check_cluster(n);
  return (uint64_t{first_data_sector()} +
          uint64_t{n - 2U} * geometry_.sectors_per_cluster) *
         geometry_.bytes_per_sector;
}

void ImageBuilder::check_cluster(uint16_t n) const {
  if (n < 2 || n > highest_cluster()) {
    throw std::logic_error("cluster out of range: " + std::to_string(n));
  }
}

// On the floppy 4608 bytes hold 3072 entries, though the highest cluster is 2848; entries 2849 to
// 3071 are slack that fat() still accepts.
uint32_t ImageBuilder::fat_entries() const {
  const uint32_t bytes = uint32_t{geometry_.sectors_per_fat} * geometry_.bytes_per_sector;
  return is_fat16() ? bytes / 2 : bytes * 2 / 3;
}

ImageBuilder& ImageBuilder::fat(uint16_t n, uint16_t value) {
  if (n >= fat_entries()) {
    throw std::logic_error("FAT entry out of range: " + std::to_string(n));
  }
  for (uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
    uint8_t* table = bytes_.data() +
                     (geometry_.reserved_sectors +
                      uint64_t{copy} * geometry_.sectors_per_fat) *
                         geometry_.bytes_per_sector;
    if (is_fat16()) {
      store_le16(table + 2 * n, value);
    } else {
      // Two 12-bit entries share three bytes. Entry 2 starts at byte 3 and uses the low 12 bits of
      // the word there; entry 3 starts at byte 4 and uses the high 12. The masks keep the four
      // bits that belong to the neighbour.
      uint8_t* p = table + (n / 2) * 3 + (n & 1);
      const uint16_t word = load_le16(p);
      const uint16_t v = value & 0x0FFF;
      store_le16(p, (n & 1) ? static_cast<uint16_t>((word & 0x000F) | (v << 4))
                            : static_cast<uint16_t>((word & 0xF000) | v));
    }
  }
  return *this;
}

uint16_t ImageBuilder::fat_entry(uint16_t n) const {
  if (n >= fat_entries()) {
    throw std::logic_error("FAT entry out of range: " + std::to_string(n));
  }
  const uint8_t* table =
      bytes_.data() + uint64_t{geometry_.reserved_sectors} * geometry_.bytes_per_sector;
  if (is_fat16()) return load_le16(table + 2 * n);
  const uint16_t word = load_le16(table + (n / 2) * 3 + (n & 1));
  const uint16_t v = (n & 1) ? word >> 4 : word & 0x0FFF;
  // Widening lets callers treat end marks alike for both widths: FF8h becomes FFF8h. Smaller
  // values, such as FF0h, stay as stored.
  return v >= 0x0FF7 ? static_cast<uint16_t>(v | 0xF000) : v;
}

ImageBuilder& ImageBuilder::cluster_data(uint16_t n,
                                         const std::vector<uint8_t>& data,
                                         uint32_t offset) {
  const uint64_t at = cluster_offset(n) + offset;
  if (at + data.size() > bytes_.size()) {
    throw std::logic_error("cluster data beyond the image");
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(at));
  return *this;
}

ImageBuilder& ImageBuilder::chain(const std::vector<uint16_t>& clusters) {
  for (size_t i = 0; i < clusters.size(); ++i) {
    // fat() alone would also accept entries 0 and 1 and the slack, which are no data clusters.
    check_cluster(clusters[i]);
    fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFF);
  }
  return *this;
}

uint32_t ImageBuilder::directory_slots(uint16_t dir) const {
  if (dir == 0) return geometry_.root_entries;
  uint32_t count = 0;
  // Stops at any value that is no valid cluster, be it an end mark or a free entry, so an unlinked
  // directory still counts its first cluster. The bound on count ends the walk when a chain loops
  // back on itself.
  for (uint32_t c = dir; c >= 2 && c <= highest_cluster() && count <= clusters_;
       c = fat_entry(static_cast<uint16_t>(c))) {
    ++count;
  }
  return count * (cluster_bytes() / 32);
}

uint64_t ImageBuilder::entry_offset(uint16_t dir, uint32_t index) const {
  if (index >= directory_slots(dir)) {
    throw std::logic_error("directory entry out of range");
  }
  if (dir == 0) {
    return uint64_t{first_root_sector()} * geometry_.bytes_per_sector +
           uint64_t{index} * 32;
  }
  const uint32_t per_cluster = cluster_bytes() / 32;
  uint16_t c = dir;
  // With 512-byte clusters holding 16 slots, index 20 takes one step along the chain and lands on
  // slot 4. The range check above ensures that the chain is long enough.
  for (uint32_t k = index / per_cluster; k > 0; --k) c = fat_entry(c);
  return cluster_offset(c) + uint64_t{index % per_cluster} * 32;
}

uint32_t ImageBuilder::entry(uint16_t dir, const std::string& name,
                             uint8_t attribute, uint16_t first_cluster,
                             uint32_t size, uint16_t date, uint16_t time,
                             bool deleted) {
  const uint32_t slots = directory_slots(dir);
  for (uint32_t i = 0; i < slots; ++i) {
    uint8_t* slot = bytes_.data() + entry_offset(dir, i);
    // Slots marked E5h are passed over too, so deleted entries stay in place for later checks. A
    // full directory is not extended.
    if (slot[0] != 0x00) continue;
    put_name(slot, name);
    slot[11] = attribute;
    store_le16(slot + 22, time);
    store_le16(slot + 24, date);
    store_le16(slot + 26, first_cluster);
    store_le32(slot + 28, size);
    // Done after the name is written, so only its first character is lost.
    if (deleted) slot[0] = 0xE5;
    return i;
  }
  throw std::logic_error("directory full");
}

uint32_t ImageBuilder::file(const std::string& name83,
                            const std::vector<uint8_t>& content,
                            const std::vector<uint16_t>& clusters, bool deleted,
                            uint16_t dir, uint8_t attribute, uint16_t date,
                            uint16_t time) {
  const uint32_t unit = cluster_bytes();
  if (content.size() > uint64_t{unit} * clusters.size()) {
    throw std::logic_error("content does not fit its clusters: " + name83);
  }
  for (size_t i = 0; i < clusters.size(); ++i) {
    // With 512-byte clusters, 1300 bytes split into 512, 512 and 276. Clusters beyond the content
    // get an empty range and keep their old bytes, as does the tail of the last one used.
    const size_t from = std::min(content.size(), i * unit);
    const size_t to = std::min(content.size(), from + unit);
    cluster_data(clusters[i],
                 std::vector<uint8_t>(content.begin() + static_cast<ptrdiff_t>(from),
                                      content.begin() + static_cast<ptrdiff_t>(to)));
  }
  // A deleted file's entry still records its first cluster and size, although nothing is linked
  // here.
  if (!deleted) chain(clusters);
  return entry(dir, name83, attribute, clusters.empty() ? 0 : clusters[0],
               static_cast<uint32_t>(content.size()), date, time, deleted);
}

uint16_t ImageBuilder::directory(const std::string& name,
                                 const std::vector<uint16_t>& clusters,
                                 uint16_t parent) {
  if (clusters.empty()) throw std::logic_error("directory without clusters");
  for (uint16_t c : clusters) {
    // entry() takes only slots whose first byte is zero, so leftover data in these clusters would
    // make the directory look full.
    cluster_data(c, std::vector<uint8_t>(cluster_bytes(), 0));
  }
  chain(clusters);
  entry(clusters[0], ".", kAttrDirectory, clusters[0], 0);
  entry(clusters[0], "..", kAttrDirectory, parent, 0);
  entry(parent, name, kAttrDirectory, clusters[0], 0);
  return clusters[0];
}

// Lines are 62 letters plus CR LF, each starting one letter after the line before: with seed 'a',
// byte 0 is 'a' and byte 64 is 'b'. The pattern repeats after 26 lines, or 1664 bytes, and the
// last line is cut wherever n ends.
std::vector<uint8_t> text_bytes(size_t n, char seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t column = i % 64;
    if (column == 62) {
      out[i] = '\r';
    } else if (column == 63) {
      out[i] = '\n';
    } else {
      out[i] = static_cast<uint8_t>('a' + (seed - 'a' + i / 64 + column) % 26);
    }
  }
  return out;
}

// The disk must have at least one sector, which holds the table and its mark. Table slots without
// a partition stay zero.
std::vector<uint8_t> partitioned_image(const std::vector<Partition>& partitions,
                                       uint32_t total_sectors) {
  if (partitions.size() > 4) throw std::logic_error("more than 4 partitions");
  std::vector<uint8_t> disk(uint64_t{total_sectors} * 512, 0);
  for (size_t i = 0; i < partitions.size(); ++i) {
    const Partition& p = partitions[i];
    // A volume of 1000 bytes counts as 2 sectors. A count given by the caller goes into the table
    // unchanged, even if it disagrees with the volume's size.
    const uint32_t count = p.sector_count != 0
                               ? p.sector_count
                               : static_cast<uint32_t>((p.volume.size() + 511) / 512);
    uint8_t* e = disk.data() + 0x1BE + 16 * i;
    e[1] = 0xFE;  // CHS fields say "use the LBA ones"
    e[2] = 0xFF;
    e[3] = 0xFF;
    e[4] = p.type;
    e[5] = 0xFE;
    e[6] = 0xFF;
    e[7] = 0xFF;
    store_le32(e + 8, p.first_sector);
    store_le32(e + 12, count);
    const uint64_t at = uint64_t{p.first_sector} * 512;
    // A volume that runs past the disk's end is cut there, and one starting beyond it is not
    // copied; its table entry is written either way.
    if (at < disk.size()) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(p.volume.size(), disk.size() - at));
      std::copy_n(p.volume.begin(), n, disk.begin() + static_cast<ptrdiff_t>(at));
    }
  }
  disk[0x1FE] = 0x55;
  disk[0x1FF] = 0xAA;
  return disk;
}

}  // namespace zelk::test
