#include "volume/directory.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>

#include "console/utf16_text.h"
#include "volume/long_name.h"
#include "volume/sector_io.h"
#include "volume/volume_status.h"
#include "os/byte_order.h"
#include "os/shift_jis.h"

namespace zelk {

namespace {

// A directory is held whole up to this many entries (2 MB); a chain longer
// than that is damage, not a directory.
constexpr uint32_t kMaxDirectoryEntries = 65536;

bool ends_chain(Cluster value) { return value == 0 || value >= kBadCluster; }

bool in_data_region(const DriveContext& context, uint32_t n) {
  return n >= 2 && n <= highest_cluster_number(context);
}

// The clusters of the chain that starts at first, in order. A damaged FAT
// may loop or point outside the data region; the walk stops there, so every
// cluster appears once at most.
std::vector<Cluster> directory_chain(const DriveContext& context,
                                     Cluster first, bool* looped = nullptr) {
  std::vector<Cluster> chain;
  std::unordered_set<Cluster> seen;
  // One cluster past the longest directory held, so that the loader can
  // say the chain is too long.
  const size_t limit =
      kMaxDirectoryEntries * kDirEntryBytes / context.cluster_bytes + 1;
  for (Cluster c = first; in_data_region(context, c) && chain.size() < limit;) {
    if (!seen.insert(c).second) {
      if (looped != nullptr) *looped = true;
      break;
    }
    chain.push_back(c);
    Cluster next = get_fat_entry(context, c);
    if (ends_chain(next)) break;
    c = next;
  }
  return chain;
}

[[noreturn]] void no_memory_for_directory() {
  fail_volume(VolumeProblem::kDirectoryMemory);
}

constexpr uint32_t kPreparedDirectoryBytes = 256 * 1024;

std::unique_ptr<uint8_t[]> allocate_directory(uint32_t bytes) {
  if (platform().refuse_allocation(bytes)) return nullptr;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
  // A large directory is filled whole at once: faulting in the 512 pages
  // of a 2 MB one one by one took about 0.2 ms of a 6 ms listing.
  if (block != nullptr && bytes >= kPreparedDirectoryBytes) {
    platform().prepare_block(block.get(), bytes);
  }
  return block;
}

bool is_fat32(const DriveContext& context) {
  return zelk::is_fat32(*context.params);
}

void load_subdirectory_as(DirectoryList& list, DriveContext& context,
                          Cluster first_cluster, bool read);

// With read false, a FAT32 root is left unread (locate_directory).
void load_root(DirectoryList& list, DriveContext& context, bool read = true) {
  if (is_fat32(context)) {
    // The FAT32 root is a cluster chain like any directory; a loop in it
    // is damage no listing can be trusted over.
    const Cluster root = context.params->root_cluster;
    bool looped = false;
    directory_chain(context, root, &looped);
    if (looped) {
      fail_volume(VolumeProblem::kRootLoops);
    }
    load_subdirectory_as(list, context, root, read);
    return;
  }
  free_directory(list);
  uint32_t bytes = root_region_bytes(context);
  list.entries = allocate_directory(bytes);
  if (list.entries == nullptr) no_memory_for_directory();
  list.first_cluster = 0;
  list.fat_type = fat_type(*context.params);
  list.entry_count = context.root_entries;
  read_root(context, list.entries.get());
}

// A path component names a directory of this volume only through a live
// directory entry that starts on the disk: a file, a label, a deleted entry
// or a damaged entry of the same name would have its clusters read, and
// later written, as a directory. Cluster 0 is ".." leading to the root.
bool is_live_directory(const DriveContext& context, const DirectoryList& list,
                       uint32_t i) {
  const uint8_t* e = entry_bytes(list, i);
  uint8_t attribute = e[kEntryAttribute];
  Cluster first = entry_first_cluster(list, i);
  return e[kEntryName] != kDeletedMark &&
         (attribute & kAttributeDirectory) != 0 &&
         (attribute & kAttributeVolume) == 0 &&
         (first == 0 || in_data_region(context, first));
}

size_t component_count(const char* path) {
  if (*path == '\0') return 0;
  size_t count = 1;
  for (size_t at = sjis_find_separator(path); at != std::string_view::npos;
       at = sjis_find_separator(path, at + 1)) {
    ++count;
  }
  return count;
}

bool long_name_matches(const DirectoryList& list, uint32_t i,
                       const std::u16string& pattern) {
  std::optional<LongName> name = live_long_name(list, i);
  return name && wildcard_match(pattern, name->text);
}

}  // namespace

// A live file whose first cluster the FAT calls free (damage) still owns
// it: restoring a deleted entry there would make two files share clusters.
bool mark_live_clusters(const DirectoryList& list, uint32_t from,
                        DriveContext& context) {
  for (uint32_t i = from; i < list.entry_count; ++i) {
    const uint8_t* e = entry_bytes(list, i);
    if (e[kEntryName] == 0) return false;
    if (e[kEntryName] == kDeletedMark) continue;
    if ((e[kEntryAttribute] & kAttributeLongNameMask) == kAttributeLongName) {
      continue;
    }
    Cluster first = entry_first_cluster(list, i);
    if (in_data_region(context, first)) context.live_cluster.insert(first);
  }
  return true;
}

uint32_t count_directory_entries(const DriveContext& context,
                                 Cluster cluster) {
  if (cluster == 0 && is_fat32(context)) cluster = context.params->root_cluster;
  if (cluster == 0) return context.root_entries;
  uint64_t bytes =
      static_cast<uint64_t>(directory_chain(context, cluster).size()) *
      context.cluster_bytes;
  return static_cast<uint32_t>(bytes / kDirEntryBytes);
}

namespace {

void load_subdirectory_as(DirectoryList& list, DriveContext& context,
                          Cluster first_cluster, bool read) {
  free_directory(list);
  if (!in_data_region(context, first_cluster)) {
    fail_volume(VolumeProblem::kDirectoryOutside, first_cluster);
  }
  std::vector<Cluster> chain = directory_chain(context, first_cluster);
  uint64_t bytes = static_cast<uint64_t>(chain.size()) * context.cluster_bytes;
  uint64_t entries = bytes / kDirEntryBytes;
  if (entries > kMaxDirectoryEntries) {
    fail_volume(VolumeProblem::kTooManyEntries, first_cluster,
                static_cast<uint32_t>(entries));
  }
  if (read) {
    list.entries = allocate_directory(static_cast<uint32_t>(bytes));
    if (list.entries == nullptr) {
      fail_volume(VolumeProblem::kDirectoryMemory, 0,
                  static_cast<uint32_t>(bytes));
    }
  }
  list.first_cluster = first_cluster;
  list.fat_type = fat_type(*context.params);
  list.entry_count = static_cast<uint32_t>(entries);
  if (read) read_cluster_chain(context, list.entries.get(), chain);
  list.clusters = std::move(chain);
}

}  // namespace

void load_subdirectory(DirectoryList& list, DriveContext& context,
                       Cluster first_cluster) {
  load_subdirectory_as(list, context, first_cluster, true);
}

namespace {

// read_last false: the directory named is left unread where it is one of
// clusters (locate_directory).
void load_directory_as(DirectoryList& list, DriveContext& context,
                       const char* directory,
                       const std::vector<std::u16string>& long_components,
                       bool read_last) {
  context.directory_cluster.clear();
  context.live_cluster.clear();
  const char* path = directory[0] == '\\' ? directory + 1 : directory;
  load_root(list, context, read_last || *path != '\0');

  const char* rest = path;
  // Long components that do not line up with the path's own are no help.
  const bool use_long =
      !long_components.empty() &&
      long_components.size() == component_count(path);
  for (size_t c = 0; *rest != '\0'; ++c) {
    // The trail byte of a pair may be 5Ch: it ends no component.
    const size_t at = sjis_find_separator(rest);
    const char* end = at == std::string_view::npos ? nullptr : rest + at;
    std::string component =
        end == nullptr ? std::string(rest) : std::string(rest, end);
    rest = end == nullptr ? rest + component.size() : end + 1;

    uint32_t found = list.entry_count;
    for (uint32_t j = 0; j < list.entry_count; ++j) {
      if (entry_bytes(list, j)[kEntryName] == 0) break;
      if (is_live_directory(context, list, j) &&
          (match_name(list, component.c_str(), j) ||
           (use_long && long_name_matches(list, j, long_components[c])))) {
        found = j;
        break;
      }
    }
    if (found == list.entry_count) {
      fail_volume(VolumeProblem::kPathNotFound, 0, list.entry_count, 0, path);
    }
    // ".." of a directory just below the root holds cluster 0.
    Cluster cluster = entry_first_cluster(list, found);
    const bool read = read_last || *rest != '\0';
    if (cluster == 0) {
      load_root(list, context, read);
    } else {
      load_subdirectory_as(list, context, cluster, read);
    }
  }
  if (list.entries != nullptr) {
    mark_directory_in_use(list, context);
  } else {
    for (Cluster c : list.clusters) context.directory_cluster.insert(c);
  }
}

}  // namespace

void load_directory(DirectoryList& list, DriveContext& context,
                    const char* directory,
                    const std::vector<std::u16string>& long_components) {
  load_directory_as(list, context, directory, long_components, true);
}

void locate_directory(DirectoryList& list, DriveContext& context,
                      const char* directory,
                      const std::vector<std::u16string>& long_components) {
  load_directory_as(list, context, directory, long_components, false);
}

void mark_directory_in_use(const DirectoryList& list, DriveContext& context) {
  for (Cluster c : list.clusters) context.directory_cluster.insert(c);
  mark_live_clusters(list, 0, context);
}

void write_directory(const DirectoryList& list, const DriveContext& context) {
  if (list.first_cluster == 0) {
    write_root(context, list.entries.get());
  } else {
    // The clusters read, not the chain in the FAT image: a recovery may
    // have changed that by now.
    for (size_t i = 0; i < list.clusters.size(); ++i) {
      write_cluster(context, list.entries.get() + i * context.cluster_bytes,
                    list.clusters[i]);
    }
  }
  int result = context.drives->flush_all();
  if (result != kTransferOk) {
    if (list.first_cluster == 0) report_disk_error("write root", 0, result);
    report_disk_error("write cluster ", list.first_cluster, result);
  }
}

void free_directory(DirectoryList& list) {
  list.live_names.clear();
  list.live_names_ready = false;
  list.live_folded_names.clear();
  list.live_folded_names_ready = false;
  list.entries.reset();
  list.first_cluster = 0;
  list.entry_count = 0;
  list.clusters.clear();
}

std::string format_entry_name(const DirectoryList& list, uint32_t i) {
  char name[13];
  return std::string(name, format_entry_name(list, i, name));
}

size_t format_entry_name(const DirectoryList& list, uint32_t i,
                         char (&name)[13]) {
  const uint8_t* e = entry_bytes(list, i);
  char* out = name;
  if (e[kEntryName] != 0) {
    for (uint32_t k = 0; k < 8 && e[kEntryName + k] != ' '; ++k) {
      *out++ = static_cast<char>(e[kEntryName + k]);
    }
    if (e[kEntryExtension] != ' ') *out++ = '.';
    for (uint32_t k = 0; k < 3 && e[kEntryExtension + k] != ' '; ++k) {
      *out++ = static_cast<char>(e[kEntryExtension + k]);
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - name);
}

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool match_name(const DirectoryList& list, const char* pattern, uint32_t i) {
  if (*pattern == '\0') return false;
  const std::string entry_name = format_entry_name(list, i);
  const char* name = entry_name.c_str();
  const char* p = pattern;
  // A deleted entry has lost its first character.
  if (static_cast<uint8_t>(*name) == kDeletedMark) {
    ++name;
    ++p;
  }
  while (*name != '\0' || *p != '\0') {
    char c = *name;
    if (*p == '*') {
      while (*name != '\0' && *name != '.') ++name;
      ++p;
    } else if (*p == '?') {
      if (c != '.' && c != '\0') ++name;
      ++p;
    } else if (*p == '.' && c == '\0') {
      ++p;
    } else if (*p == '\0' && c == '.') {
      ++name;
    } else if (*p != '\0' && upper(*p) == upper(c)) {
      ++p;
      ++name;
    } else {
      return false;
    }
  }
  return true;
}

void set_entry_name(DirectoryList& list, uint32_t i, const char* text) {
  uint8_t* e = entry_bytes(list, i);
  std::memset(e + kEntryName, ' ', 11);
  for (uint32_t k = 0; k < 8 && *text != '\0' && *text != '.'; ++k) {
    e[kEntryName + k] = static_cast<uint8_t>(*text++);
  }
  if (*text == '.') ++text;
  for (uint32_t k = 0; k < 3 && *text != '\0'; ++k) {
    e[kEntryExtension + k] = static_cast<uint8_t>(*text++);
  }
}

bool is_long_name_slot(const DirectoryList& list, uint32_t i) {
  return (entry_attribute(list, i) & kAttributeLongNameMask) ==
         kAttributeLongName;
}

namespace {

bool is_name_byte(uint8_t c) {
  return c >= 0x20 && c != 0x7F && std::strchr("\"*/:<>?\\|", c) == nullptr;
}

}  // namespace

bool short_name_tail_is_valid(const DirectoryList& list, uint32_t i) {
  const uint8_t* e = entry_bytes(list, i) + kEntryName;
  for (uint32_t k = 1; k < 11; ++k) {
    // A pair lies within the name or within the extension; its trail byte
    // may be 5Ch or 7Ch. Byte 1 may be the trail byte of the lost byte 0.
    if (k != 7 && k != 10 && is_sjis_pair(e[k], e[k + 1])) {
      ++k;
    } else if (!(k == 1 && is_sjis_trail_byte(e[k])) && !is_name_byte(e[k])) {
      return false;
    }
  }
  return true;
}

bool first_byte_fits(const DirectoryList& list, uint32_t i, uint8_t first) {
  const uint8_t second = entry_bytes(list, i)[kEntryName + 1];
  return is_name_byte(second) || is_sjis_pair(first, second);
}

bool short_name_taken(DirectoryList& list, uint32_t i, uint8_t first) {
  if (!list.live_names_ready) {
    // Once per directory: a run over many entries must not compare each
    // with every other.
    list.live_names.clear();
    for (uint32_t j = 0; j < list.entry_count; ++j) {
      const uint8_t* e = entry_bytes(list, j);
      if (e[kEntryName] == 0) break;
      if (e[kEntryName] == kDeletedMark || is_long_name_slot(list, j)) continue;
      if ((e[kEntryAttribute] & kAttributeVolume) != 0) continue;
      list.live_names.emplace(reinterpret_cast<const char*>(e + kEntryName), 11);
    }
    list.live_names_ready = true;
  }
  std::string name(reinterpret_cast<const char*>(entry_bytes(list, i)) +
                       kEntryName,
                   11);
  name[0] = static_cast<char>(stored_first_byte(first));
  return list.live_names.contains(name);
}

void remember_live_name(DirectoryList& list, uint32_t i) {
  if (!list.live_names_ready) return;
  list.live_names.emplace(
      reinterpret_cast<const char*>(entry_bytes(list, i)) + kEntryName, 11);
}

uint8_t* entry_bytes(const DirectoryList& list, uint32_t i) {
  return list.entries.get() + static_cast<size_t>(i) * kDirEntryBytes;
}

uint8_t entry_attribute(const DirectoryList& list, uint32_t i) {
  return entry_bytes(list, i)[kEntryAttribute];
}

uint16_t entry_time(const DirectoryList& list, uint32_t i) {
  return load_le16(entry_bytes(list, i) + kEntryTime);
}

uint16_t entry_date(const DirectoryList& list, uint32_t i) {
  return load_le16(entry_bytes(list, i) + kEntryDate);
}

Cluster entry_first_cluster(const DirectoryList& list, uint32_t i) {
  return short_entry_cluster(entry_bytes(list, i), list.fat_type);
}

bool first_cluster_uncertain(const DriveContext& context,
                             const DirectoryList& list, uint32_t i) {
  const uint8_t* e = entry_bytes(list, i);
  return fat_entry_ops(list.fat_type).cluster_high_word &&
         e[kEntryName] == kDeletedMark &&
         load_le16(e + kEntryFirstClusterHigh) == 0 &&
         highest_cluster_number(context) > 0xFFFF;
}

std::vector<Cluster> first_cluster_candidates(const DriveContext& context,
                                              const DirectoryList& list,
                                              uint32_t i) {
  std::vector<Cluster> candidates;
  const Cluster low = load_le16(entry_bytes(list, i) + kEntryFirstCluster);
  for (uint64_t c = low; c <= highest_cluster_number(context); c += 0x10000) {
    if (c >= 2) candidates.push_back(static_cast<Cluster>(c));
  }
  return candidates;
}

void set_entry_first_cluster(DirectoryList& list, uint32_t i, Cluster n) {
  set_short_entry_cluster(entry_bytes(list, i), list.fat_type, n);
}

uint32_t entry_size(const DirectoryList& list, uint32_t i) {
  return load_le32(entry_bytes(list, i) + kEntrySize);
}

void set_entry_size(DirectoryList& list, uint32_t i, uint32_t size) {
  store_le32(entry_bytes(list, i) + kEntrySize, size);
}

}  // namespace zelk

namespace zelk {

namespace {

uint32_t sector_bytes(const DriveContext& context) {
  return context.params->bytes_per_sector;
}

// The cluster that holds sector k of a subdirectory, 0 for the root.
Cluster cluster_of_sector(const DriveContext& context,
                          const DirectoryList& list, uint32_t k) {
  if (list.first_cluster == 0) return 0;
  return list.clusters[k / sectors_per_cluster(context)];
}

}  // namespace

uint32_t directory_sector_count(const DriveContext& context,
                                const DirectoryList& list) {
  const uint64_t bytes = uint64_t{list.entry_count} * kDirEntryBytes;
  return static_cast<uint32_t>((bytes + sector_bytes(context) - 1) /
                               sector_bytes(context));
}

Sector directory_sector(const DriveContext& context, const DirectoryList& list,
                        uint32_t k) {
  if (list.first_cluster == 0) return Sector{context.params->first_root_sector} + k;
  const uint32_t per_cluster = sectors_per_cluster(context);
  return Sector{context.params->first_data_sector} +
         Sector{cluster_of_sector(context, list, k) - 2} * per_cluster +
         k % per_cluster;
}

void read_directory_sector_fresh(const DriveContext& context,
                                 const DirectoryList& list, uint32_t k,
                                 uint8_t* buffer) {
  int code = context.drives->read_fresh(
      context.drive, buffer,
      static_cast<uint32_t>(directory_sector(context, list, k)), 1);
  if (code == kTransferOk) return;
  if (list.first_cluster == 0) report_disk_error("read root", 0, code);
  report_disk_error("read cluster ", cluster_of_sector(context, list, k), code);
}

void write_directory_sector(const DriveContext& context,
                            const DirectoryList& list, uint32_t k) {
  // What the read-ahead holds of that cluster is stale now.
  if (list.first_cluster != 0 && context.window != nullptr) {
    context.window->forget(cluster_of_sector(context, list, k), 1);
  }
  int code = context.drives->write(
      context.drive, list.entries.get() + size_t{k} * sector_bytes(context),
      static_cast<uint32_t>(directory_sector(context, list, k)), 1);
  if (code == kTransferOk) return;
  if (list.first_cluster == 0) report_disk_error("write root", 0, code);
  report_disk_error("write cluster ", cluster_of_sector(context, list, k),
                    code);
}

}  // namespace zelk
