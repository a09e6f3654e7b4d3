#pragma once
// One directory in memory (DirectoryList): its 32-byte entries in disk order
// and the clusters they were read from; loading through a path, writing back,
// entry names, wildcard matching and field accessors.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "volume/drive_context.h"
#include "volume/short_entry.h"

namespace zelk {

struct DirectoryList {
  std::unique_ptr<uint8_t[]> entries;  // entry_count * 32 bytes (or more)
  Cluster first_cluster = 0;  // 0 for a FAT12/16 root directory
  FatType fat_type = FatType::Fat12;  // the volume's, for the entries' cluster
  uint32_t entry_count = 0;
  // The clusters the entries were read from, in order; write_directory
  // writes back exactly these. Empty for the root directory.
  std::vector<Cluster> clusters;
  // The 11-byte short names of the live entries, made when first asked for
  // and kept up to date by remember_live_name.
  std::unordered_set<std::string> live_names;
  bool live_names_ready = false;
  // The same for comparisons without case with long names: the live long
  // names and ASCII short names, folded (long_name_taken).
  std::unordered_set<std::u32string> live_folded_names;
  bool live_folded_names_ready = false;
};

// Loads the directory ("\" or "\DOCS\OLD") through its path; ends the
// program when a component is not found. Marks the directory's clusters in
// the context. A component also names a live directory by its long name
// when long_components (one per component of the path) are given.
void load_directory(DirectoryList& list, DriveContext& context,
                    const char* directory,
                    const std::vector<std::u16string>& long_components = {});
// load_directory, but where the directory named is one of clusters (not
// a FAT12/16 root) its entries are left unread, for a caller that reads
// them a piece at a time: entries stays null, and of what load_directory
// marks in use only the directory's own clusters are (mark_live_clusters
// marks the rest, piece by piece).
void locate_directory(DirectoryList& list, DriveContext& context,
                      const char* directory,
                      const std::vector<std::u16string>& long_components = {});
void load_subdirectory(DirectoryList& list, DriveContext& context,
                       Cluster first_cluster);
// Adds the list's clusters and its live entries' first clusters to the
// context's clusters in use (load_directory does this for the one it loads).
void mark_directory_in_use(const DirectoryList& list, DriveContext& context);
// The first clusters of the live entries from `from` on into the context's
// clusters in use, as mark_directory_in_use adds them; false when an end
// slot stopped it.
bool mark_live_clusters(const DirectoryList& list, uint32_t from,
                        DriveContext& context);
uint32_t count_directory_entries(const DriveContext& context, Cluster cluster);
// Writes the list back over the region it was read from, then resets the
// disk.
void write_directory(const DirectoryList& list, const DriveContext& context);
void free_directory(DirectoryList& list);

// The directory's bytes as whole sectors: how many, where sector k of them
// lies on the volume, and its transfers (which end the program with "read
// root" / "write cluster N" and the like on failure).
uint32_t directory_sector_count(const DriveContext& context,
                                const DirectoryList& list);
Sector directory_sector(const DriveContext& context, const DirectoryList& list,
                        uint32_t k);
void read_directory_sector_fresh(const DriveContext& context,
                                 const DirectoryList& list, uint32_t k,
                                 uint8_t* buffer);
void write_directory_sector(const DriveContext& context,
                            const DirectoryList& list, uint32_t k);

// NAME.EXT of entry i; empty for a 00h entry.
std::string format_entry_name(const DirectoryList& list, uint32_t i);
// The same into name, ended by a zero byte; returns its length.
size_t format_entry_name(const DirectoryList& list, uint32_t i,
                         char (&name)[13]);
bool match_name(const DirectoryList& list, const char* pattern, uint32_t i);
void set_entry_name(DirectoryList& list, uint32_t i, const char* text);

// A slot that holds part of a long name, not a file.
bool is_long_name_slot(const DirectoryList& list, uint32_t i);
// Bytes 1..10 of the short name are bytes a file name may hold (no control
// byte, none of "*/:<>?\| and the double quote, unless as the trail byte of
// a Shift-JIS pair; byte 1 may be the trail byte of a lost lead byte).
bool short_name_tail_is_valid(const DirectoryList& list, uint32_t i);
// With this first byte, byte 1 of the short name is a name byte or the
// trail byte of a pair.
bool first_byte_fits(const DirectoryList& list, uint32_t i, uint8_t first);
// A live entry of the list (or one restored in this run) already has the
// short name of entry i with this first byte.
bool short_name_taken(DirectoryList& list, uint32_t i, uint8_t first);
// Entry i has just become live (a recovery was written).
void remember_live_name(DirectoryList& list, uint32_t i);

uint8_t* entry_bytes(const DirectoryList& list, uint32_t i);
uint8_t entry_attribute(const DirectoryList& list, uint32_t i);
uint16_t entry_time(const DirectoryList& list, uint32_t i);
uint16_t entry_date(const DirectoryList& list, uint32_t i);
Cluster entry_first_cluster(const DirectoryList& list, uint32_t i);
void set_entry_first_cluster(DirectoryList& list, uint32_t i, Cluster n);
// A deleted FAT32 entry whose high word is 0 on a volume of more than 65,536
// clusters: the Windows driver clears that word on delete, so the file may
// begin at the low word plus any multiple of 65,536.
bool first_cluster_uncertain(const DriveContext& context,
                             const DirectoryList& list, uint32_t i);
// The clusters such an entry may begin at, in order, up to the last one.
std::vector<Cluster> first_cluster_candidates(const DriveContext& context,
                                              const DirectoryList& list,
                                              uint32_t i);
uint32_t entry_size(const DirectoryList& list, uint32_t i);
void set_entry_size(DirectoryList& list, uint32_t i, uint32_t size);

}  // namespace zelk
