#pragma once
// The two numbers every part of the disk code passes around: a cluster
// number (28 bits on FAT32) and a sector number (a 2 TB volume of 512-byte
// sectors behind a partition offset needs more than 32 bits).

#include <cstdint>

namespace zelk {

using Cluster = uint32_t;
using Sector = uint64_t;

// Hex digits a cluster number is shown with: the four of FAT12/16, eight
// only for the clusters of a large FAT32 volume that need them.
inline int cluster_digits(Cluster n) { return n > 0xFFFF ? 8 : 4; }

}  // namespace zelk
