#pragma once
// The root directory region and the clusters of the data region as logical
// sectors, and the one message with which every failed transfer ends the
// program.

#include <cstdint>

#include "disk/drive_context.h"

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

// The text for an error code, "Irregal error code N\n" for unlisted codes.
std::string disk_error_text(int code);
// Prints the operation, the cluster (when not 0), ": " and the text; status 1.
[[noreturn]] void report_disk_error(const char* operation, Cluster cluster,
                                    int code);

}  // namespace zelk
