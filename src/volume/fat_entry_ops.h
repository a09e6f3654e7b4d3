#pragma once
// The rules that differ by a FAT's entry width, one table per width: where
// entry n lies, how many bytes hold it, how it reads and writes, the disk's
// bad and end-of-chain values, and whether a directory entry's cluster has
// a high word. Whatever asks "which FAT is this" for one of these rules
// reads the table instead.

#include <cstdint>

#include "volume/units.h"
#include "volume/volume_geometry.h"

namespace zelk {

// Entry values as every caller sees them, whatever the FAT's width: 0 free,
// kBadCluster bad, kEndOfChainFirst and above end of chain.
inline constexpr Cluster kFreeCluster = 0;
inline constexpr Cluster kBadCluster = 0x0FFFFFF7;
inline constexpr Cluster kEndOfChainFirst = 0x0FFFFFF8;
inline constexpr Cluster kEndOfChain = 0x0FFFFFFF;

struct FatEntryOps {
  FatType type;
  uint8_t bits;          // 12, 16 or 32 (28 of them used)
  uint32_t read_bytes;   // bytes read for one entry (12 bits span two)
  Cluster mask;          // the bits of an entry that count
  Cluster bad;           // the disk's bad value; end of chain above it
  // A directory entry's cluster has a high word (FAT12/16 may keep an
  // extended-attribute handle there).
  bool cluster_high_word;
  // Byte offset of entry n in the table.
  uint64_t (*offset)(Cluster n);
  // The entry as it lies in its read_bytes at `at`, and its replacement by
  // value (bits outside the mask keep what the disk holds).
  Cluster (*load)(const uint8_t* at, Cluster n);
  void (*store)(uint8_t* at, Cluster n, Cluster value);

  // A value read from the disk as callers see it.
  Cluster normal(Cluster raw) const {
    return raw >= bad ? raw + (kBadCluster - bad) : raw;
  }
};

const FatEntryOps& fat_entry_ops(FatType type);

}  // namespace zelk
