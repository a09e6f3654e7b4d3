#include "fuzz/volume_drivers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "volume/gpt.h"
#include "volume/volume_probe.h"
#include "exfat/directory_listing.h"
#include "exfat/entry_set.h"
#include "exfat/volume.h"
#include "os/volume_store.h"

namespace zelk::fuzz {
namespace {

// The input followed by zeros, so that a small input can claim a volume
// of the 1 MB exFAT needs at least.
class PaddedSource : public exfat::ByteSource {
 public:
  PaddedSource(const uint8_t* data, size_t size, uint64_t total)
      : data_(data), size_(size), total_(std::max<uint64_t>(size, total)) {}
  uint64_t size() const override { return total_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) override {
    if (offset > total_ || length > total_ - offset) return false;
    std::memset(out, 0, length);
    if (offset < size_) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
      std::memcpy(out, data_ + offset, part);
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t total_;
};

std::string check_set(const exfat::EntrySet& s) {
  if (s.name.size() > exfat::kMostNameCharacters) return "name above 255 characters";
  if (s.name.size() > s.name_length) return "name longer than its NameLength";
  if (s.entry_count == 0 || s.entry_count > 256) return "set of impossible size";
  return {};
}

}  // namespace

std::string drive_gpt(const uint8_t* data, size_t size) {
  MemoryStore store(std::vector<uint8_t>(data, data + size));
  ProbeResult result = probe_volumes(store);
  // A GPT partition lies within the disk, and its volume within it; a cut
  // floppy image or MBR disk is taken as it is, and so is a volume at
  // sector 0, which is the disk itself rather than a partition of it.
  const bool gpt = size >= 512 && is_protective_mbr(data);
  for (const ProbedVolume& v : result.volumes) {
    if (gpt && v.offset != 0 &&
        (v.offset > store.size() || v.layout.bytes() > store.size() - v.offset)) {
      return "GPT volume beyond the disk";
    }
  }
  if (result.volumes.empty() && result.reason.empty()) return "no volume and no reason";
  GptTable table;
  std::string reason;
  if (read_gpt(store, table, reason)) {
    for (const GptPartition& p : table.partitions) {
      if (p.index == 0 || p.index > 0x100000) return "partition slot out of range";
    }
  } else if (reason.empty()) {
    return "GPT refused without a reason";
  }
  return {};
}

std::string drive_exfat(const uint8_t* data, size_t size) {
  PaddedSource source(data, size, uint64_t{32} << 20);
  exfat::Volume volume;
  const exfat::Fault f = exfat::open_volume(source, volume);
  if (!f.ok() && exfat::message(f).empty()) return "fault without a message";
  for (uint32_t c : volume.root.clusters) {
    if (!volume.boot.valid_cluster(c)) return "root chain outside the heap";
  }
  for (const exfat::EntrySet& s : volume.root.sets) {
    std::string broken = check_set(s);
    if (!broken.empty()) return broken;
  }
  // The input as raw entries too, with the volume's table when it had one.
  const size_t count = size / exfat::kEntryBytes;
  for (size_t i = 0; i < count;) {
    const uint8_t type = data[i * exfat::kEntryBytes];
    if ((type & 0x7F) != (exfat::kFileEntry & 0x7F)) {
      ++i;
      continue;
    }
    exfat::EntrySet set;
    const size_t taken = exfat::parse_entry_set(
        data + i * exfat::kEntryBytes, count - i, i * exfat::kEntryBytes,
        volume.upcase.size() != 0 ? &volume.upcase : nullptr, set);
    if (taken == 0 || taken > count - i) return "set takes entries it does not have";
    std::string broken = check_set(set);
    if (!broken.empty()) return broken;
    i += taken;
  }
  return {};
}

}  // namespace zelk::fuzz
