// libFuzzer entry: see drive_exfat in fuzz/volume_drivers.h.

#include <cstdio>

#include "fuzz/volume_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = zelk::fuzz::drive_exfat(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", broken.c_str());
    __builtin_trap();
  }
  return 0;
}
