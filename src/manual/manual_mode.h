#pragma once
// The manual chaining dialog: candidates offered one by one at the cluster
// boundary, accepted, stepped, searched, displayed and taken back.

#include <cstdint>

#include "disk/drive_context.h"

namespace zelk {

// 0 when the chain covers the file; after Quit the bytes chained (never 0).
// The chain built ends with the end mark in both cases.
uint32_t manual_mode(RecoveryContext& context, uint32_t size, uint16_t first);

}  // namespace zelk
