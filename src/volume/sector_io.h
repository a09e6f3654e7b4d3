#pragma once
// The root directory region and the clusters of the data region as logical
// sectors, and the one status with which every failed transfer ends the
// volume's work.

#include <cstdint>
#include <vector>

#include "volume/drive_context.h"
#include "volume/volume_status.h"

namespace zelk {

// Bytes of the root directory region: root_entries * 32 rounded up to whole
// sectors. Buffers for read_root / write_root have this size.
uint32_t root_region_bytes(const DriveContext& context);

void read_root(const DriveContext& context, uint8_t* buffer);
void write_root(const DriveContext& context, const uint8_t* buffer);
// Exactly one cluster; n from 2 to highest_cluster_number.
void read_cluster(const DriveContext& context, uint8_t* buffer, Cluster n);
void write_cluster(const DriveContext& context, const uint8_t* buffer,
                   Cluster n);
// The chain's clusters one after the other into buffer. On a read-only
// image each run of adjacent clusters (up to read_ahead_span) that the
// read-ahead does not hold goes in one transfer, and a failed run is read
// again cluster by cluster, so that the error names its cluster.
void read_cluster_chain(const DriveContext& context, uint8_t* buffer,
                        const std::vector<Cluster>& chain);
// A reader that knows the run of adjacent clusters it asks for next reads
// them in one transfer (up to a megabyte) and still judges them one by
// one: read_ahead(n, run) when cluster_read_ahead(n) is false, then
// read_cluster for each. run counts n itself.
bool cluster_read_ahead(const DriveContext& context, Cluster n);
// Cluster n among single clusters read far apart, each kind in sequence:
// read further ahead where the reads go on in sequence.
void read_cluster_in_sequence(const DriveContext& context, uint8_t* buffer,
                              Cluster n);
// The most clusters one read-ahead transfer takes.
uint32_t read_ahead_span(const DriveContext& context);
void read_ahead(const DriveContext& context, Cluster n, uint32_t run);
// Cluster n through the read-ahead: run(most) gives how many adjacent
// clusters from n (at most most) the caller reads next, asked only when the
// window does not hold n already.
template <typename Run>
void read_cluster_ahead(const DriveContext& context, uint8_t* buffer,
                        Cluster n, Run run) {
  if (!cluster_read_ahead(context, n)) read_ahead(context, n, run(read_ahead_span(context)));
  read_cluster(context, buffer, n);
}

// Ends the volume's work with a transfer failure: the operation ("read
// fat", "write cluster "), the cluster (0: none) and the error code.
[[noreturn]] void report_disk_error(const char* operation, Cluster cluster,
                                    int code);

}  // namespace zelk
