#pragma once
// What went wrong while reading an exFAT volume, as a value: the kind and
// the byte offset (from the volume's start) of the structure at fault.

#include <cstdint>
#include <string>

namespace zelk::exfat {

enum class Error {
  None,
  ReadFailed,          // the byte source refused the range
  TooSmall,            // the volume cannot hold what it claims
  NotExfat,            // no "EXFAT   " name at byte 3
  BadBootSignature,    // 55AAh missing
  BadSectorShift,      // BytesPerSectorShift outside 9..12
  BadClusterShift,     // clusters above 32 MB
  BadFatCount,         // NumberOfFats not 1 or 2
  BadFatOffset,
  BadFatLength,
  BadHeapOffset,
  BadClusterCount,
  BadVolumeLength,
  BadRootCluster,
  BadVolumeFlags,      // ActiveFat 1 with a single FAT
  BadPercentInUse,
  BadBootChecksum,     // checksum sector does not match sectors 0..10
  NoBitmap,            // no allocation bitmap entry in the root
  BitmapTooShort,      // fewer bits than ClusterCount
  NoUpcaseTable,
  BadUpcaseChecksum,
  BadUpcaseTable,      // odd length, runs past 65536 characters
  ChainLoop,           // more clusters than the volume holds
  ClusterOutOfRange,
  ChainTooShort,       // end of chain before the length is covered
  DirectoryTooLarge,
  BadSecondaryCount,   // a set with fewer than two secondaries
  SetCut,              // a secondary missing, foreign or of the other state
  NameTooLong,         // more File Name entries than 255 characters need
  BadNameLength,       // NameLength 0, or more than the name entries hold
  BadSetChecksum,
  BadNameHash,
  BadLengths,          // ValidDataLength above DataLength
};

struct Fault {
  Error error = Error::None;
  uint64_t where = 0;
  bool ok() const { return error == Error::None; }
};

inline Fault fault(Error error, uint64_t where) { return Fault{error, where}; }

// A few words on the kind of error, for messages.
const char* describe(Error error);
// "exFAT: DESCRIPTION at byte N".
std::string message(const Fault& fault);

}  // namespace zelk::exfat
