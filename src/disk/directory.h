#pragma once
// One directory in memory (DirectoryList): its 32-byte entries in disk order
// and the clusters they were read from; loading through a path, writing back,
// entry names, wildcard matching and field accessors.

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/drive_context.h"

namespace zelk {

inline constexpr uint32_t kDirEntryBytes = 32;
inline constexpr uint8_t kDeletedMark = 0xE5;

// Entry field offsets.
inline constexpr uint32_t kEntryName = 0;
inline constexpr uint32_t kEntryExtension = 8;
inline constexpr uint32_t kEntryAttribute = 11;
inline constexpr uint32_t kEntryTime = 22;
inline constexpr uint32_t kEntryDate = 24;
inline constexpr uint32_t kEntryFirstCluster = 26;
inline constexpr uint32_t kEntrySize = 28;

inline constexpr uint8_t kAttributeVolume = 0x08;
inline constexpr uint8_t kAttributeDirectory = 0x10;

struct DirectoryList {
  std::unique_ptr<uint8_t[]> entries;  // entry_count * 32 bytes (or more)
  uint16_t first_cluster = 0;          // 0 for the root directory
  uint32_t entry_count = 0;
  // The clusters the entries were read from, in order; write_directory
  // writes back exactly these. Empty for the root directory.
  std::vector<uint16_t> clusters;
};

// Loads the directory ("\" or "\DOCS\OLD") through its path; ends the
// program when a component is not found. Marks the directory's clusters in
// the context.
void load_directory(DirectoryList& list, DriveContext& context,
                    const char* directory);
void load_subdirectory(DirectoryList& list, DriveContext& context,
                       uint16_t first_cluster);
uint32_t count_directory_entries(const DriveContext& context, uint16_t cluster);
// Writes the list back over the region it was read from, then resets the
// disk.
void write_directory(const DirectoryList& list, const DriveContext& context);
void free_directory(DirectoryList& list);

// NAME.EXT of entry i in a shared 13-byte buffer; empty for a 00h entry.
const char* format_entry_name(const DirectoryList& list, uint32_t i);
bool match_name(const DirectoryList& list, const char* pattern, uint32_t i);
void set_entry_name(DirectoryList& list, uint32_t i, const char* text);

uint8_t* entry_bytes(const DirectoryList& list, uint32_t i);
uint8_t entry_attribute(const DirectoryList& list, uint32_t i);
uint16_t entry_time(const DirectoryList& list, uint32_t i);
uint16_t entry_date(const DirectoryList& list, uint32_t i);
uint16_t entry_first_cluster(const DirectoryList& list, uint32_t i);
uint32_t entry_size(const DirectoryList& list, uint32_t i);
void set_entry_size(DirectoryList& list, uint32_t i, uint32_t size);

}  // namespace zelk
