/*
 * Attaches an image by running losetup through the shell and keeps the device name it prints. The
 * destructor detaches by that name, and an empty name means there is nothing to detach.
 */
#include "support/loop_device.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace zelk::test {

namespace {

std::string quoted(const std::string& word) {
  std::string result = "'";
  for (char c : word) {
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: a'b becomes 'a'\''b'.
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

}  // namespace

LoopDevice::LoopDevice(const std::string& image, uint64_t offset,
                       uint64_t size_limit) {
  std::string command = "losetup -f --show -o " + std::to_string(offset);
  if (size_limit != 0) command += " --sizelimit " + std::to_string(size_limit);
  command += " " + quoted(image) + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return;
  char line[256] = {};
  std::string name;
  if (std::fgets(line, sizeof line, out) != nullptr) name = line;
  // The exit status arrives only here; on failure device_ stays empty whatever was read.
  if (::pclose(out) != 0) return;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
    name.pop_back();
  }
  device_ = name;
}

LoopDevice::~LoopDevice() {
  if (device_.empty()) return;
  const std::string command = "losetup -d " + quoted(device_) + " 2>/dev/null";
  int ignored = std::system(command.c_str());
  (void)ignored;
}

}  // namespace zelk::test
