#pragma once
// The narrow block interface the FAT and directory code reads and writes
// through: whole sectors of one volume, and a flush. The result of each call
// is kTransferOk or the disk error code that the messages name.

#include <cstdint>

#include "volume/units.h"

namespace zelk {

class SectorAccess {
 public:
  virtual ~SectorAccess() = default;
  virtual int read(Sector first, uint32_t count, uint8_t* buffer) = 0;
  virtual int write(Sector first, uint32_t count, const uint8_t* buffer) = 0;
  // Reads that must see what is on the device now, past any cache: the
  // check before a write compares with these.
  virtual int read_fresh(Sector first, uint32_t count, uint8_t* buffer) {
    return read(first, count, buffer);
  }
  virtual int flush() = 0;
};

}  // namespace zelk
