#pragma once
// The drives of a run: each store the platform opened for an --image is
// probed as it is added (boot sector, else MBR partitions), its volumes get
// drive letters (floppy-style ones A: and B: first, the rest the next free
// letter from C:), and every sector transfer is bounded to its volume and
// its store, with the disk error codes the program prints. The entry point
// makes one and hands it to the scan; the tests' fake makes its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "volume/units.h"
#include "volume/volume_geometry.h"
#include "volume/volume_probe.h"
#include "os/platform.h"
#include "os/volume_store.h"

namespace zelk {

inline constexpr int kNoSuchDrive = 1;  // "Drive does not exist"

// The code of a failed write for an errno value: protection (EROFS,
// EACCES, EPERM, EBADF) is write protection, anything else a write fault.
int write_error_code(int error);

// The errno value of the last transfer or flush that a store failed, 0 when
// the last one succeeded or failed without one: the cause a message names.
int last_store_error();

// Sees every transfer of a drive map before it is made and after (the
// tests' fake logs them there and injects errors).
class TransferObserver {
 public:
  enum class Kind { Read, Write, Flush };
  virtual ~TransferObserver() = default;
  // kTransferOk to go on, or the code the transfer fails with instead.
  virtual int before(Kind kind, int drive, Sector first_sector,
                     uint32_t count) = 0;
  virtual void after(Kind kind, int drive, Sector first_sector,
                     uint32_t count, int result) = 0;
};

class DriveMap {
 public:
  // Probes the store and maps every volume it holds; keeps the store either
  // way. Returns the number of drives mapped; when 0, reason says why.
  // Volumes passed over beside mapped ones are named in reason as well.
  // name is the image's path for messages; write_refusal, when not empty,
  // why the store was opened read-only.
  int add(std::unique_ptr<VolumeStore> store, std::string& reason,
          const std::string& name = {}, const std::string& write_refusal = {});
  // Maps a volume whose layout is known already, without probing (a tool's
  // or a test's own geometry); the drive letter is params.drive.
  void map_volume(const DriveParameters& params,
                  std::unique_ptr<VolumeStore> store, Sector total_sectors);
  void set_observer(TransferObserver* observer) { observer_ = observer; }
  // Whether any store was added at all (else the first lookup of a drive
  // says how to name one).
  bool have_images() const { return !stores_.empty(); }
  // True once, at the first drive lookup of a run that has no images.
  bool first_lookup_without_images() {
    if (have_images() || hinted_) return false;
    hinted_ = true;
    return true;
  }

  // False when the drive's volume cannot be written; image names it,
  // reason says why.
  bool writable(int drive, std::string& image, std::string& reason);

  // The DOS view of the drives: the current drive (the first mapped unless
  // set) and each drive's current directory (the root unless set), for
  // resolving relative paths.
  int current_drive() const;
  void set_current_drive(int drive) { current_drive_ = drive; }
  // Without drive and leading backslash; drive_number 1 = A.
  std::string current_directory(int drive_number) const;
  void set_current_directory(int drive_number, std::string directory);
  // The canonical absolute name of a path ("A:\DIR\????????.TXT") over the
  // mapped drives; false for an unmapped drive or a misplaced colon.
  bool canonical_path(const std::string& path, std::string& result) const;

  size_t store_count() const { return stores_.size(); }
  VolumeStore& store(size_t index) { return *stores_.at(index); }
  // The store that holds the drive's volume; null when it is not mapped.
  VolumeStore* store_of(int drive);

  // The parameters of a mapped drive's volume; null when it is not mapped.
  const DriveParameters* parameters(int drive) const;
  bool mapped(int drive) const;
  // Bytes of the drive's volume (0 when it is not mapped).
  uint64_t volume_bytes(int drive) const;
  // The first drive mapped (0 when none is).
  int first_mapped_drive() const;
  // Highest letter in use plus one, at least 5 as DOS reports it.
  int count_logical_drives() const;
  // Bitmask of mapped drives, bit 0 = A.
  uint32_t mapped_drives() const;
  // "A: (floppy.img), C: (card.img, partition 1)": the mapped drives in
  // letter order and where each comes from; empty when none is.
  std::string drive_origins() const;

  int read(int drive, uint8_t* buffer, Sector first_sector, uint32_t count);
  // A read that sees what the device holds now, past any cache.
  int read_fresh(int drive, uint8_t* buffer, Sector first_sector,
                 uint32_t count);
  int write(int drive, const uint8_t* buffer, Sector first_sector,
            uint32_t count);
  // Flushes every store; kTransferOk or kWriteFault.
  int flush_all();
  // Where a read's bytes lie: the store's read descriptor and the offset
  // in it. False when the store has none or the sectors leave the volume;
  // such a read bypasses the observer, so only a reader that cannot
  // change the volume uses it.
  bool locate_read(int drive, Sector first_sector, uint32_t count, int& fd,
                   uint64_t& offset);

 private:
  struct Drive {
    DriveParameters params;
    VolumeStore* store = nullptr;
    uint64_t offset = 0;
    Sector total_sectors = 0;  // exFAT: 64 bits, past 2 TB of 512-byte sectors
    std::string image;
    std::string write_refusal;
    int partition = 0;  // 1-4 on an MBR disk
  };
  int transfer(TransferObserver::Kind kind, int drive, uint8_t* in,
               const uint8_t* out, Sector first_sector, uint32_t count,
               bool fresh);
  Drive* find(int drive);
  // The byte range of a transfer, or the error code when it leaves the
  // volume or the store.
  int locate(const Drive& d, Sector first_sector, uint32_t count,
             uint64_t& offset, size_t& length) const;
  void relink();

  std::vector<std::unique_ptr<VolumeStore>> stores_;
  std::vector<std::unique_ptr<Drive>> drives_;  // in mapping order
  std::vector<Drive*> by_letter_;               // sorted by drive number
  TransferObserver* observer_ = nullptr;
  int current_drive_ = -1;
  bool hinted_ = false;
  std::vector<std::pair<int, std::string>> directories_;
};

}  // namespace zelk
