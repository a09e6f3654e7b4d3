/*
 * Puts drive letters on the volumes found in the added stores and turns sector transfers on a
 * letter into byte transfers on its store. add probes a store, picks letters and has the parameter
 * blocks linked again in letter order, the chain that first starts. read and write look up the
 * letter, let locate check the range and work out the offset, and report failures as transfer
 * codes. Flushing is a step of its own, flush_all, over the writable stores.
 */
#include "disk/drive_map.h"

#include <algorithm>
#include <cerrno>

namespace zelk {
namespace {
constexpr int kLetters = 26;
}

int write_error_code(int error) {
  switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
    case EBADF:
      return kWriteProtected;
    default:
      return kWriteFault;
  }
}

int DriveMap::add(std::unique_ptr<VolumeStore> store, std::string& reason) {
  ProbeResult probe = probe_volumes(*store);
  reason = probe.reason;
  VolumeStore* raw = store.get();
  // The map owns the store from here on, even when no volume is found; the drives keep the raw
  // pointer.
  stores_.push_back(std::move(store));

  int count = 0;
  for (const ProbedVolume& volume : probe.volumes) {
    int letter = -1;
    // A floppy volume tries A and B first and falls through to C onwards, so a third one gets C if
    // it is free.
    if (volume.floppy_style) {
      for (int l = 0; l < 2 && letter < 0; ++l) {
        if (!mapped(l)) letter = l;
      }
    }
    for (int l = 2; l < kLetters && letter < 0; ++l) {
      if (!mapped(l)) letter = l;
    }
    if (letter < 0) {
      if (!reason.empty()) reason += "; ";
      reason += "no drive letter left";
      break;
    }
    // Each drive has its own heap block, so pointers to it stay good while drives_ grows.
    auto drive = std::make_unique<Drive>();
    drive->params = volume.layout.params;
    drive->params.drive = static_cast<uint8_t>(letter);
    drive->store = raw;
    drive->offset = volume.offset;
    drive->total_sectors = volume.layout.total_sectors;
    drives_.push_back(std::move(drive));
    ++count;
  }
  relink();
  return count;
}

void DriveMap::relink() {
  by_letter_.clear();
  for (auto& d : drives_) by_letter_.push_back(d.get());
  std::sort(by_letter_.begin(), by_letter_.end(),
            [](const Drive* a, const Drive* b) {
              return a->params.drive < b->params.drive;
            });
  for (size_t i = 0; i < by_letter_.size(); ++i) {
    // With A and C mapped, adding B must put it between them, so the links are all rebuilt.
    by_letter_[i]->params.next =
        i + 1 < by_letter_.size() ? &by_letter_[i + 1]->params : nullptr;
  }
}

const DriveParameters* DriveMap::first() const {
  return by_letter_.empty() ? nullptr : &by_letter_.front()->params;
}

DriveMap::Drive* DriveMap::find(int drive) {
  for (Drive* d : by_letter_) {
    if (d->params.drive == drive) return d;
  }
  return nullptr;
}

VolumeStore* DriveMap::store_of(int drive) {
  Drive* d = find(drive);
  return d == nullptr ? nullptr : d->store;
}

bool DriveMap::mapped(int drive) const {
  return drive >= 0 && drive < kLetters && ((mapped_drives() >> drive) & 1);
}

uint32_t DriveMap::mapped_drives() const {
  uint32_t mask = 0;
  for (const auto& d : drives_) mask |= 1U << d->params.drive;
  return mask;
}

int DriveMap::first_mapped_drive() const {
  return drives_.empty() ? 0 : drives_.front()->params.drive;
}

int DriveMap::count_logical_drives() const {
  int highest = -1;
  for (const auto& d : drives_) highest = std::max<int>(highest, d->params.drive);
  // At least 5 is given: A and C alone count as 5, while G as the highest makes 7.
  return std::max(highest + 1, 5);
}

int DriveMap::locate(const Drive& d, uint32_t first_sector, uint32_t count,
                     uint64_t& offset, size_t& length) const {
  // The sum is 64-bit: FFFFFFFFh plus 2 would wrap to 1 in 32 bits and pass.
  if (uint64_t{first_sector} + count > d.total_sectors) return kSectorNotFound;
  const uint64_t sector_bytes = d.params.bytes_per_sector;
  offset = d.offset + first_sector * sector_bytes;
  const uint64_t bytes = count * sector_bytes;
  if (offset > d.store->size() || bytes > d.store->size() - offset) {
    return kSectorNotFound;
  }
  length = static_cast<size_t>(bytes);
  return kTransferOk;
}

int DriveMap::read(int drive, uint8_t* buffer, uint32_t first_sector,
                   uint32_t count) {
  Drive* d = find(drive);
  if (d == nullptr) return kNoSuchDrive;
  uint64_t offset = 0;
  size_t length = 0;
  int code = locate(*d, first_sector, count, offset, length);
  if (code != kTransferOk) return code;
  if (length == 0) return kTransferOk;
  return d->store->read_at(offset, buffer, length) == 0 ? kTransferOk
                                                        : kReadFault;
}

int DriveMap::write(int drive, const uint8_t* buffer, uint32_t first_sector,
                    uint32_t count) {
  Drive* d = find(drive);
  if (d == nullptr) return kNoSuchDrive;
  uint64_t offset = 0;
  size_t length = 0;
  int code = locate(*d, first_sector, count, offset, length);
  if (code != kTransferOk) return code;
  // Range errors win over write protection, and even an empty write to a read-only store is
  // refused.
  if (d->store->read_only()) return kWriteProtected;
  if (length == 0) return kTransferOk;
  int error = d->store->write_at(offset, buffer, length);
  return error == 0 ? kTransferOk : write_error_code(error);
}

int DriveMap::flush_all() {
  int result = kTransferOk;
  for (auto& s : stores_) {
    // A failing store does not stop the others from being flushed.
    if (!s->read_only() && s->flush() != 0) result = kWriteFault;
  }
  return result;
}

}  // namespace zelk
