#pragma once
// Proof of one LZH member: its bytes are decoded (by liblhasa; stored data
// needs none) and the CRC-16 of what they give is compared with the one its
// header holds.
// Knows nothing of disks: the bytes come from a source the caller serves.

#include <cstddef>
#include <cstdint>

namespace zelk {

// The member's bytes from the first byte of its header on.
class LzhByteSource {
 public:
  virtual ~LzhByteSource() = default;
  // Up to n bytes; fewer only at the end of what the source holds.
  virtual size_t read(uint8_t* buffer, size_t n) = 0;
};

struct LzhCheck {
  bool crc_holds = false;
  // Set when the decoded bytes reached the limit before the member's end.
  bool cut_short = false;
  // Bytes read and decoded, for the caller's bound on its work.
  uint64_t work = 0;
};

// Holds when the header is valid, the data decodes to exactly the original
// size with (nearly) every byte of it read, and its CRC-16 is the
// header's. A method liblhasa does not decode never holds; a member
// without data holds when its header says so. Decodes at most `limit`
// bytes.
LzhCheck check_lzh_member(LzhByteSource& member, uint64_t limit);

// The same for a member held in memory.
LzhCheck check_lzh_member(const uint8_t* member, size_t n, uint64_t limit);

}  // namespace zelk
