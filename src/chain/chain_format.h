#pragma once
// The format chaining mode (f): the file's format, known by its first
// cluster's signature, proves its chain (formats/format_search.h). An LZH
// first cluster goes to the LZH mode; any other goes to the mode of its
// content class (t, j or b), and the console says so.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_search.h"
#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// Reads clusters through the drive's sectors; a failed read is a false,
// never the end of the program.
class SectorClusterReader : public ClusterReader {
 public:
  explicit SectorClusterReader(const DriveContext& context)
      : context_(context) {}
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override;

 private:
  const DriveContext& context_;
};

// The search's request for a file of size bytes from first: the free
// clusters after it in disk order (as the mode's draft sees them), and what
// the loaded directory (context.directory) says is not this file's.
FormatSearchRequest format_search_request(RecoveryContext& context,
                                          uint32_t size, Cluster first);

// The bounds of the mode's searches, for the whole program: a fuzz driver
// makes them small so that each run stays short.
FormatSearchBounds& format_mode_bounds();

// Reads nothing but the candidates; writes nothing.
ProposedChain chain_format(RecoveryContext& context, uint32_t size,
                           Cluster first);

// The format an entry's extension expects (bytes 8..10 of its short name),
// or null.
const FileFormat* format_of_entry(const uint8_t* entry);

// Whether the file of size bytes from first proves in its format, as the
// mode would chain it; writes nothing and says nothing.
bool format_proves(RecoveryContext& context, uint32_t size, Cluster first);

}  // namespace zelk
