#include "os/platform.h"

#include <cstdio>
#include <cstdlib>

namespace zelk {
namespace {
Platform* current = nullptr;
}

Platform& platform() {
  if (current == nullptr) {
    std::fputs("zelk: no platform\n", stderr);
    std::abort();
  }
  return *current;
}

PlatformScope::PlatformScope(Platform& p) : previous_(current) { current = &p; }
PlatformScope::~PlatformScope() { current = previous_; }

}  // namespace zelk
