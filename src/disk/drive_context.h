#pragma once
// An open drive: its parameter block, cluster geometry and the whole first
// FAT copy in memory (DriveContext), plus the two cluster buffers and view
// state of a recovery (RecoveryContext). The scan or the listing opens one
// per argument with open_drive / open_drive_with_buffers and closes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace zelk {

inline constexpr uint16_t kFreeCluster = 0x0000;
inline constexpr uint16_t kBadCluster = 0xFFF7;
inline constexpr uint16_t kEndOfChain = 0xFFFF;

struct DriveContext {
  int16_t drive = -1;
  const DriveParameters* params = nullptr;
  uint16_t cluster_bytes = 0;
  std::unique_ptr<uint8_t[]> fat_image;
  uint32_t fat_bytes = 0;
  uint16_t root_entries = 0;
  uint16_t is_fat16 = 0;
  // Marks (indexed by cluster) of the clusters of the loaded directory; no
  // chaining mode ever gives one of them to a file, whatever the FAT says.
  std::vector<bool> directory_cluster;
};

struct RecoveryContext : DriveContext {
  int16_t view_column = 0;
  uint16_t view_lead_byte = 0;
  uint16_t current_class = 0;
  uint16_t previous_class = 0;
  std::unique_ptr<uint8_t[]> current_buffer;
  std::unique_ptr<uint8_t[]> previous_buffer;
};

// The drive's block in the chain of get_list_of_lists(); "drive not
// found.\n" and status 1 when the chain has none.
const DriveParameters& find_drive_parameters(int drive);

// Both end the program ("drive not found.\n" and the like) on failure.
void open_drive(DriveContext& context, int drive);
void open_drive_with_buffers(RecoveryContext& context, int drive);
void close_drive(DriveContext& context);
// Also releases the two cluster buffers.
void close_drive(RecoveryContext& context);

// Entry n of the FAT image; 12-bit values FF7h and up read as FFF7h..FFFFh.
// An entry beyond the image reads as end of chain and is never written.
uint16_t get_fat_entry(const DriveContext& context, uint32_t n);
void set_fat_entry(DriveContext& context, uint32_t n, uint16_t value);

void read_fat(DriveContext& context);
void write_fat(const DriveContext& context);

uint16_t highest_cluster_number(const DriveContext& context);
// Clusters a file of size bytes takes: the size over cluster_bytes rounded
// up, 1 for an empty file.
uint32_t file_cluster_count(const DriveContext& context, uint32_t size);
uint16_t sectors_per_cluster(const DriveContext& context);

// A cluster that may be given to a file: in 2..highest, FAT entry 0, and not
// a cluster of the loaded directory.
bool cluster_is_free(const DriveContext& context, uint32_t n);
bool is_directory_cluster(const DriveContext& context, uint32_t n);

// A block of size bytes, or the "Insufficient Memory" message and status 1.
std::unique_ptr<uint8_t[]> far_alloc_or_exit(uint32_t size);

}  // namespace zelk
