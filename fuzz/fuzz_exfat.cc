// libFuzzer entry: see drive_exfat in fuzz/volume_drivers.h and
// drive_exfat_runs in fuzz/drivers.h.

#include <cstdio>

#include "fuzz/drivers.h"
#include "fuzz/volume_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = zelk::fuzz::drive_exfat(data, size);
  if (broken.empty()) broken = zelk::fuzz::drive_exfat_runs(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", broken.c_str());
    __builtin_trap();
  }
  return 0;
}
