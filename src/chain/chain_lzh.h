#pragma once
// The LZH chaining mode: follow an archive's member lengths from header to
// header, and remove foreign clusters again by garbage collection.

#include <cstdint>

#include "disk/drive_context.h"

namespace zelk {

// current_buffer must hold the first cluster. Ends the program with "maybe
// not LZH file" or "reached final cluster" when the chain cannot be built.
void chain_lzh(RecoveryContext& context, uint32_t size, uint16_t first);

}  // namespace zelk
