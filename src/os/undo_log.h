#pragma once
// Where an undo file's saved blocks go: an append-only file of the host
// whose every append is on stable storage before the call returns.

#include <cstddef>
#include <cstdint>

namespace zelk {

class UndoLog {
 public:
  virtual ~UndoLog() = default;
  // 0, or an errno value; the bytes are on stable storage when it returns 0.
  virtual int append_durably(const uint8_t* data, size_t length) = 0;
};

}  // namespace zelk
