/*
 * Hands out drive letters for the volumes found in opened stores and turns sector transfers on a
 * letter into byte transfers on the store behind it. The map owns stores and drives; a drive only
 * points at its store, and several drives can share one. read(), read_fresh() and write() pass
 * through transfer(), which asks the observer, finds the drive, has locate() bound and convert the
 * range, and calls the store. The errno value of a failed store call is kept in a file-level
 * variable. find() searches by_letter_, which relink() has to rebuild after each addition.
 */
#include "volume/drive_map.h"

#include <algorithm>
#include <cerrno>

#include "volume/dos_paths.h"

namespace zelk {
namespace {
constexpr int kLetters = 26;
int last_error = 0;
}

int last_store_error() { return last_error; }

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

int DriveMap::add(std::unique_ptr<VolumeStore> store, std::string& reason,
                  const std::string& name, const std::string& write_refusal) {
  ProbeResult probe = probe_volumes(*store);
  reason = probe.reason;
  VolumeStore* raw = store.get();
  stores_.push_back(std::move(store));

  int count = 0;
  for (const ProbedVolume& volume : probe.volumes) {
    int letter = -1;
    // A floppy-style volume tries A: and B: first; with both taken it falls through to the loop
    // from C:. With A: and C: in use, a floppy-style volume gets B: and any other gets D:.
    if (volume.floppy_style) {
      for (int l = 0; l < 2 && letter < 0; ++l) {
        if (!mapped(l)) letter = l;
      }
    }
    for (int l = 2; l < kLetters && letter < 0; ++l) {
      if (!mapped(l)) letter = l;
    }
    // Volumes mapped before the letters ran out stay mapped and counted; the rest are dropped, and
    // the message is joined to what the probe had to say.
    if (letter < 0) {
      if (!reason.empty()) reason += "; ";
      reason += "no drive letter left";
      break;
    }
    auto drive = std::make_unique<Drive>();
    drive->params = volume.layout.params;
    drive->params.drive = static_cast<uint8_t>(letter);
    drive->store = raw;
    drive->offset = volume.offset;
    drive->total_sectors = volume.layout.total_sectors;
    drive->image = name;
    drive->write_refusal = write_refusal;
    drive->partition = volume.partition;
    drives_.push_back(std::move(drive));
    ++count;
  }
  // mapped() reads drives_ directly, so the loop sees its own additions before by_letter_ is
  // rebuilt here.
  relink();
  return count;
}

// The letter must be free, as find() returns a single drive per letter, and below 26 for mapped()
// to see it.
void DriveMap::map_volume(const DriveParameters& params,
                          std::unique_ptr<VolumeStore> store,
                          Sector total_sectors) {
  auto drive = std::make_unique<Drive>();
  drive->params = params;
  drive->store = store.get();
  drive->total_sectors = total_sectors;
  stores_.push_back(std::move(store));
  drives_.push_back(std::move(drive));
  relink();
}

// Sorting a separate list leaves drives_ in mapping order, which first_mapped_drive() relies on.
// The pointers survive growth of drives_ since each Drive is its own heap object.
void DriveMap::relink() {
  by_letter_.clear();
  for (auto& d : drives_) by_letter_.push_back(d.get());
  std::sort(by_letter_.begin(), by_letter_.end(),
            [](const Drive* a, const Drive* b) {
              return a->params.drive < b->params.drive;
            });
}

const DriveParameters* DriveMap::parameters(int drive) const {
  for (const Drive* d : by_letter_) {
    if (d->params.drive == drive) return &d->params;
  }
  return nullptr;
}

uint64_t DriveMap::volume_bytes(int drive) const {
  for (const Drive* d : by_letter_) {
    if (d->params.drive == drive) {
      return d->total_sectors * d->params.bytes_per_sector;
    }
  }
  return 0;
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

// With C: (2) as the highest the result is max(3, 5) = 5; with G: (6) it is 7.
int DriveMap::count_logical_drives() const {
  int highest = -1;
  for (const auto& d : drives_) highest = std::max<int>(highest, d->params.drive);
  return std::max(highest + 1, 5);
}

int DriveMap::locate(const Drive& d, Sector first_sector, uint32_t count,
                     uint64_t& offset, size_t& length) const {
  // Comparing count with what is left after first_sector avoids a sum that could wrap. On 2880
  // sectors, first 2879 with count 1 passes and count 2 does not; first 2880 with count 0 passes
  // this check.
  if (first_sector > d.total_sectors || count > d.total_sectors - first_sector) {
    return kSectorNotFound;
  }
  const uint64_t sector_bytes = d.params.bytes_per_sector;
  offset = d.offset + first_sector * sector_bytes;
  const uint64_t bytes = count * sector_bytes;
  // A volume may claim more sectors than its store holds, as with a truncated image, so the byte
  // range is checked against the store as well.
  if (offset > d.store->size() || bytes > d.store->size() - offset) {
    return kSectorNotFound;
  }
  length = static_cast<size_t>(bytes);
  return kTransferOk;
}

int DriveMap::transfer(TransferObserver::Kind kind, int drive, uint8_t* in,
                       const uint8_t* out, Sector first_sector,
                       uint32_t count, bool fresh) {
  last_error = 0;
  // A break or a broken output stream that came meanwhile ends the run
  // here, between two transfers.
  if (Platform* system = platform_if_any()) system->poll_breaks();
  // The observer is asked before the drive is looked up, so it sees requests for unmapped drives
  // too. A code from before() skips the lookup and the store, yet after() still gets it.
  int result = observer_ != nullptr
                   ? observer_->before(kind, drive, first_sector, count)
                   : kTransferOk;
  if (result == kTransferOk) {
    Drive* d = find(drive);
    uint64_t offset = 0;
    size_t length = 0;
    if (d == nullptr) {
      result = kNoSuchDrive;
    } else {
      result = locate(*d, first_sector, count, offset, length);
    }
    // kTransferOk here means locate() ran, so d is not null. The refusal comes before the store is
    // called, which leaves last_error at 0.
    if (result == kTransferOk && kind == TransferObserver::Kind::Write &&
        d->store->read_only()) {
      result = kWriteProtected;
    }
    if (result == kTransferOk && length != 0) {
      if (kind == TransferObserver::Kind::Read) {
        const int error = fresh ? d->store->read_fresh(offset, in, length)
                                : d->store->read_at(offset, in, length);
        result = error == 0 ? kTransferOk : kReadFault;
        last_error = error;
      } else {
        const int error = d->store->write_at(offset, out, length);
        result = error == 0 ? kTransferOk : write_error_code(error);
        last_error = error;
      }
    }
  }
  if (observer_ != nullptr) {
    observer_->after(kind, drive, first_sector, count, result);
  }
  return result;
}

bool DriveMap::locate_read(int drive, Sector first_sector, uint32_t count,
                           int& fd, uint64_t& offset) {
  const Drive* d = find(drive);
  if (d == nullptr || d->store->read_descriptor() < 0) return false;
  size_t length = 0;
  if (locate(*d, first_sector, count, offset, length) != kTransferOk) {
    return false;
  }
  fd = d->store->read_descriptor();
  return true;
}

int DriveMap::read(int drive, uint8_t* buffer, Sector first_sector,
                   uint32_t count) {
  return transfer(TransferObserver::Kind::Read, drive, buffer, nullptr,
                  first_sector, count, false);
}

int DriveMap::read_fresh(int drive, uint8_t* buffer, Sector first_sector,
                         uint32_t count) {
  return transfer(TransferObserver::Kind::Read, drive, buffer, nullptr,
                  first_sector, count, true);
}

int DriveMap::write(int drive, const uint8_t* buffer, Sector first_sector,
                    uint32_t count) {
  return transfer(TransferObserver::Kind::Write, drive, nullptr, buffer,
                  first_sector, count, false);
}

// An unmapped drive counts as writable here; a write to it fails with kNoSuchDrive in transfer().
bool DriveMap::writable(int drive, std::string& image, std::string& reason) {
  Drive* d = find(drive);
  if (d == nullptr || !d->store->read_only()) return true;
  image = d->image;
  reason = d->write_refusal;
  return false;
}

int DriveMap::current_drive() const {
  return current_drive_ >= 0 ? current_drive_ : first_mapped_drive();
}

// Numbers count from 1 for A: here, unlike the 0-based drive of the transfers. A number with no
// directory set gives an empty string, which stands for the root.
std::string DriveMap::current_directory(int drive_number) const {
  for (const auto& [number, directory] : directories_) {
    if (number == drive_number) return directory;
  }
  return {};
}

void DriveMap::set_current_directory(int drive_number, std::string directory) {
  for (auto& [number, known] : directories_) {
    if (number == drive_number) {
      known = std::move(directory);
      return;
    }
  }
  directories_.emplace_back(drive_number, std::move(directory));
}

bool DriveMap::canonical_path(const std::string& path, std::string& result) const {
  TrueNameDrives drives;
  drives.mapped = mapped_drives();
  drives.current_drive = current_drive();
  drives.current_directory = [this](int drive_number) {
    return current_directory(drive_number);
  };
  return dos_true_name(path, drives, result);
}

int DriveMap::flush_all() {
  if (Platform* system = platform_if_any()) system->poll_breaks();
  int result = observer_ != nullptr
                   ? observer_->before(TransferObserver::Kind::Flush, -1, 0, 0)
                   : kTransferOk;
  // A code other than kTransferOk can only have come from the observer, so observer_ is not null.
  if (result != kTransferOk) {
    observer_->after(TransferObserver::Kind::Flush, -1, 0, 0, result);
    return result;
  }
  last_error = 0;
  // A failing store does not keep the others from being flushed; last_error ends up with the last
  // failure.
  for (auto& s : stores_) {
    if (s->read_only()) continue;
    const int error = s->flush();
    if (error != 0) {
      result = kWriteFault;
      last_error = error;
    }
  }
  if (observer_ != nullptr) {
    observer_->after(TransferObserver::Kind::Flush, -1, 0, 0, result);
  }
  return result;
}

std::string DriveMap::drive_origins() const {
  std::string text;
  for (const Drive* d : by_letter_) {
    if (!text.empty()) text += ", ";
    text += static_cast<char>('A' + d->params.drive);
    text += ':';
    std::string from = d->image;
    if (d->partition != 0) {
      if (!from.empty()) from += ", ";
      from += "partition " + std::to_string(d->partition);
    }
    if (!from.empty()) text += " (" + from + ")";
  }
  return text;
}

}  // namespace zelk
