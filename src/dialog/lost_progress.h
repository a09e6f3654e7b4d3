#pragma once
// The progress line of a --lost scan or carve: "scanning 42%, 3 folders",
// rewritten in place on a terminal, nothing elsewhere.

#include <cstdint>
#include <string>

#include "console/streams.h"

namespace zelk {

class ScanProgress {
 public:
  explicit ScanProgress(bool shown, const char* what = "scanning",
                    const char* found_what = "folders")
      : shown_(shown), what_(what), found_what_(found_what) {}
  void operator()(uint64_t done, uint64_t total, size_t found) {
    if (!shown_ || (++calls_ % 16 != 0 && done != total)) return;
    const unsigned percent =
        total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    const std::string line = std::string(what_) + " " + std::to_string(percent) +
                             "%, " + std::to_string(found) + " " + found_what_;
    put_text_direct("\r");
    put_text_direct(line.c_str());
    put_text_direct("\x1b[K");
  }
  void clear() const {
    if (shown_) put_text_direct("\r\x1b[K");
  }

 private:
  bool shown_;
  const char* what_;
  const char* found_what_;
  uint32_t calls_ = 0;
};

}  // namespace zelk
