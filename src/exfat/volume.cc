/*
 * Opens a volume by reading its structures in the order they depend on each other. The boot region
 * gives the geometry, a first listing of the root finds the bitmap, up-case table and label
 * entries, and the streams of the first two are then loaded. A second listing of the root can use
 * the loaded table. The first fault ends the work and is returned, with the volume filled only up
 * to that point.
 */
#include "exfat/volume.h"

#include <algorithm>
#include <bit>

#include "exfat/cluster_chain.h"
#include "os/byte_order.h"

namespace zelk::exfat {
namespace {

// The stored table is at most 65536 characters uncompressed.
constexpr uint64_t kMostUpcaseBytes = 0x20000;

// Reads `length` bytes of a FAT-chained stream into out.
Fault read_stream(ByteSource& source, const BootRegion& boot, uint32_t first,
                  uint64_t length, std::vector<uint8_t>& out) {
  std::vector<uint32_t> clusters;
  Fault f = cluster_chain(source, boot, first, false, length,
                          boot.cluster_count, clusters);
  if (!f.ok()) return f;
  out.resize(static_cast<size_t>(length));
  const uint64_t cluster_bytes = boot.cluster_bytes();
  uint64_t done = 0;
  for (uint32_t cluster : clusters) {
    // The last cluster is read only as far as the length goes: 5000 bytes in 4096-byte clusters
    // are read as 4096 and 904.
    const uint64_t part = std::min(cluster_bytes, length - done);
    if (!source.read(boot.cluster_offset(cluster), out.data() + done,
                     static_cast<size_t>(part))) {
      return fault(Error::ReadFailed, boot.cluster_offset(cluster));
    }
    done += part;
  }
  return {};
}

}  // namespace

// Whole bytes go through popcount and the remaining bits one by one, so bits past the cluster
// count are ignored. For 100 clusters that is 12 bytes, then bits 96..99. Clusters beyond the
// loaded bytes count as free.
uint32_t AllocationBitmap::free_count(uint32_t cluster_count) const {
  // A byte at a time: a recovery counts the bitmap of a large card anew.
  uint64_t used = 0;
  const uint32_t whole = std::min<uint64_t>(cluster_count / 8, bits_.size());
  for (uint32_t i = 0; i < whole; ++i) used += std::popcount(bits_[i]);
  for (uint32_t i = whole * 8; i < cluster_count; ++i) {
    if (allocated(i + 2)) ++used;
  }
  return static_cast<uint32_t>(cluster_count - std::min<uint64_t>(used, cluster_count));
}

Fault open_volume(ByteSource& source, Volume& volume) {
  volume = Volume{};
  Fault f = read_boot_region(source, volume.boot);
  if (!f.ok()) return f;
  const BootRegion& boot = volume.boot;
  DirectoryPlace root{boot.root_cluster, false, 0};
  // No up-case table is loaded yet, so this listing serves only to find the entries below.
  DirectoryListing listing = list_directory(source, boot, root, nullptr);
  if (!listing.fault.ok()) return listing.fault;

  const OtherEntry* bitmap = nullptr;
  const OtherEntry* upcase = nullptr;
  for (const OtherEntry& e : listing.others) {
    const uint8_t type = e.bytes[0];
    if (type == kBitmapEntry) {
      // With two FATs there are two bitmaps; bit 0 of the flags says which.
      if (bitmap == nullptr || (e.bytes[1] & 1U) == boot.active_fat()) {
        bitmap = &e;
      }
    } else if (type == kUpcaseEntry && upcase == nullptr) {
      upcase = &e;
    } else if (type == kLabelEntry && volume.label.empty()) {
      // The label has room for 11 characters, so a larger stored count is capped to stay within
      // the entry.
      const size_t length = std::min<size_t>(e.bytes[1], 11);
      for (size_t i = 0; i < length; ++i) {
        volume.label.push_back(static_cast<char16_t>(load_le16(&e.bytes[2 + 2 * i])));
      }
    }
  }
  if (bitmap == nullptr) return fault(Error::NoBitmap, boot.cluster_offset(boot.root_cluster));
  if (upcase == nullptr) return fault(Error::NoUpcaseTable, boot.cluster_offset(boot.root_cluster));

  AllocationBitmap& bits = volume.bitmap;
  bits.first_cluster = load_le32(&bitmap->bytes[20]);
  bits.data_length = load_le64(&bitmap->bytes[24]);
  const uint64_t needed = (uint64_t{boot.cluster_count} + 7) / 8;
  if (bits.data_length < needed) return fault(Error::BitmapTooShort, bitmap->where);
  // Only the bytes that cover the clusters are read, even if the stored bitmap is longer.
  f = read_stream(source, boot, bits.first_cluster, needed, bits.bits_);
  if (!f.ok()) return f;
  bits.where = boot.cluster_offset(bits.first_cluster);

  const uint32_t table_checksum = load_le32(&upcase->bytes[4]);
  const uint32_t table_cluster = load_le32(&upcase->bytes[20]);
  const uint64_t table_length = load_le64(&upcase->bytes[24]);
  // Bounds the length before a buffer of that size is allocated.
  if (table_length == 0 || table_length > kMostUpcaseBytes) {
    return fault(Error::BadUpcaseTable, upcase->where);
  }
  std::vector<uint8_t> table;
  f = read_stream(source, boot, table_cluster, table_length, table);
  if (!f.ok()) return f;
  f = volume.upcase.load(table.data(), table.size(), table_checksum,
                         boot.cluster_offset(table_cluster));
  if (!f.ok()) return f;

  volume.root = list_directory(source, boot, root, &volume.upcase);
  // A fault in this second listing is returned too, though the bitmap and table are loaded by
  // then.
  return volume.root.fault;
}

}  // namespace zelk::exfat
