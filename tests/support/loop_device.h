#pragma once
// A loop device over an image file for the tests of other names of the same
// bytes, attached with losetup and detached again at the end. Needs root and
// the loop driver; where there is neither, device() is empty and a test
// skips.

#include <cstdint>
#include <string>

namespace zelk::test {

class LoopDevice {
 public:
  // The bytes of the image from offset on, at most size_limit of them
  // (0: to the end).
  explicit LoopDevice(const std::string& image, uint64_t offset = 0,
                      uint64_t size_limit = 0);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // "/dev/loopN", or empty when none could be attached.
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

}  // namespace zelk::test
