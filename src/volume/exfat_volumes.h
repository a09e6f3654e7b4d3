#pragma once
// exFAT volumes for the volume probe: a boot region (main, else backup)
// whose checks and checksum hold maps as a drive like a FAT volume; the
// exFAT code (src/exfat) reads the rest when the drive is used.

#include <cstdint>
#include <string>

#include "volume/volume_probe.h"
#include "os/volume_store.h"

namespace zelk {

// The volume whose boot sector lies `offset` bytes into the store, within
// `room` bytes; false, with reason, when its boot region does not hold.
bool probe_exfat_volume(VolumeStore& store, uint64_t offset, uint64_t room,
                        ProbedVolume& volume, std::string& reason);

}  // namespace zelk
