#pragma once
// The FAT volumes of a GPT disk, for the volume probe: basic data
// partitions in slot order, then EFI system partitions.

#include <cstdint>
#include <string>

#include "volume/volume_probe.h"
#include "os/volume_store.h"

namespace zelk {

// Names a volume that is not FAT but is known ("an exFAT volume") from its
// boot sector; empty when it is none of those.
std::string foreign_volume(const uint8_t* sector);

// Fills result from the GPT of a store whose sector 0 is a protective MBR.
void probe_gpt_volumes(VolumeStore& store, ProbeResult& result);

}  // namespace zelk
