#pragma once
// What went wrong in the volume code, as a value: the problem, the
// operation and where (a cluster), the system's error code, a size or a
// count, a path. The volume code prints nothing and ends nothing itself:
// it throws a VolumeFailure carrying the status, and the dialog layer turns
// the status into its message (dialog/volume_messages.h) where the program's
// end is caught.

#include <cstdint>
#include <string>
#include <utility>

#include "volume/units.h"
#include "os/program_exit.h"

namespace zelk {

enum class VolumeProblem {
  kTransfer,           // a sector transfer or flush failed: operation, code
  kNoDrive,            // the drive is not mapped; value 1: no image at all;
                       // path: the drives there are
  kClusterSize,        // value: the cluster's bytes, beyond what is handled
  kNoMemory,           // value: the block's bytes, count: the probe address
  kDirectoryMemory,    // value: the bytes asked for, 0 when not told
  kRootLoops,          // the FAT32 root's chain loops
  kDirectoryOutside,   // cluster: a directory outside the data region
  kTooManyEntries,     // cluster, value: the entries of that directory
  kPathNotFound,       // path, value: the entries of the last directory read
  kPathTooLong,
  kVolumeChanged,      // the sectors to be written changed since read
  kChainMemory,        // value: the probe address (a chaining mode's block)
  kExfatDrive,         // value: the drive (0 = A), an exFAT one, where FAT is read
};

struct VolumeStatus {
  VolumeProblem problem = VolumeProblem::kTransfer;
  // kTransfer: "read fat", "write root", "read cluster " (the cluster
  // follows when it is not 0).
  const char* operation = "";
  Cluster cluster = 0;
  int code = 0;  // the platform's transfer error code
  int system_error = 0;  // kTransfer: the store's errno, 0 when not known
  uint64_t value = 0;
  uint64_t count = 0;
  std::string path;
};

// The program's end with status 1, for the dialog layer to word.
struct VolumeFailure : ProgramExit {
  VolumeStatus volume;
};

[[noreturn]] inline void fail_volume(VolumeStatus status) {
  throw VolumeFailure{{1}, std::move(status)};
}

// The status of a problem other than a transfer.
[[noreturn]] inline void fail_volume(VolumeProblem problem, Cluster cluster = 0,
                                     uint64_t value = 0, uint64_t count = 0,
                                     std::string path = {}) {
  VolumeStatus status;
  status.problem = problem;
  status.cluster = cluster;
  status.value = value;
  status.count = count;
  status.path = std::move(path);
  fail_volume(std::move(status));
}

}  // namespace zelk
