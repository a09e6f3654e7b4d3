#pragma once
// The root directory region and the clusters of the data region as logical
// sectors, and the one status with which every failed transfer ends the
// volume's work.

#include <cstdint>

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

// Ends the volume's work with a transfer failure: the operation ("read
// fat", "write cluster "), the cluster (0: none) and the error code.
[[noreturn]] void report_disk_error(const char* operation, Cluster cluster,
                                    int code);

}  // namespace zelk
