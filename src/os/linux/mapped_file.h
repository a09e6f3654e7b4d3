#pragma once
// Read-only mappings of ranges of a file whose unreadable pages read as
// zeros instead of ending the program. A mapped page that cannot be read (a
// bad sector of a failing card, a file cut short under the mapping) raises
// SIGBUS when it is touched, whenever that is: the kernel may drop a clean
// page and read it again later. The handler puts a page of zeros in its
// place and marks the mapping faulted; a fault anywhere else goes to the
// handler that was there before.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "os/volume_store.h"

namespace zelk {

// Null when the range cannot be mapped, or too many mappings are held.
std::unique_ptr<MappedBytes> map_file_range(int fd, uint64_t offset,
                                            size_t length);

}  // namespace zelk
