#pragma once
// An open drive: its parameter block, cluster geometry and FAT table
// (DriveContext), plus the two cluster buffers and view state of a recovery
// (RecoveryContext). The scan or the listing opens one per argument with
// open_drive / open_drive_with_buffers and closes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "console/settings.h"
#include "volume/drive_map.h"
#include "volume/cluster_window.h"
#include "volume/fat_table.h"
#include "volume/proposed_chain.h"
#include "volume/sector_access.h"
#include "volume/units.h"
#include "os/platform.h"

namespace zelk {

// Sector transfers of one drive of the run's drive map.
class DriveSectors : public SectorAccess {
 public:
  DriveSectors(DriveMap& drives, int drive) : drives_(drives), drive_(drive) {}
  int read(Sector first, uint32_t count, uint8_t* buffer) override;
  int write(Sector first, uint32_t count, const uint8_t* buffer) override;
  int read_fresh(Sector first, uint32_t count, uint8_t* buffer) override;
  int flush() override;

 private:
  DriveMap& drives_;
  int drive_;
};

// Clusters that are in use whatever the FAT says: the loaded directory's
// own clusters and the first clusters of its live entries.
class ClusterSet {
 public:
  void clear() { runs_.clear(); }
  void insert(Cluster n);
  bool contains(Cluster n) const;
  // The same, and the clusters around n, from same_first to same_last, that
  // are members or not alike: a caller that asks of many nearby clusters
  // asks again only outside them.
  bool contains(Cluster n, Cluster& same_first, Cluster& same_last) const;
  bool empty() const { return runs_.empty(); }

 private:
  // Runs of adjacent members, sorted, neither touching nor overlapping: a
  // directory's clusters lie in a few runs, and a listing asks of each
  // entry's cluster.
  struct Run {
    Cluster first;
    Cluster last;
  };
  std::vector<Run> runs_;
};

// Which clusters are free when the FAT does not say it: an exFAT volume's
// allocation bitmap. The chaining modes see free clusters through it (and
// the draft) in place of zero FAT entries.
class FreeClusters {
 public:
  virtual ~FreeClusters() = default;
  virtual bool free(Cluster n) const = 0;
};

struct DriveContext {
  DriveMap* drives = nullptr;
  // Null on FAT; set, the context has no FAT table and the draft holds
  // every link a mode makes.
  const FreeClusters* free_clusters = nullptr;
  // The run's settings; null in a test of code that only reads them.
  Settings* settings = nullptr;
  int16_t drive = -1;
  const DriveParameters* params = nullptr;
  uint32_t cluster_bytes = 0;
  std::unique_ptr<DriveSectors> sectors;
  std::unique_ptr<FatTable> fat;
  uint16_t root_entries = 0;
  // No chaining mode ever gives one of these to a file.
  ClusterSet directory_cluster;
  ClusterSet live_cluster;
  // The links of the chaining mode at work, read over the FAT.
  ChainDraft draft;
  // Clusters read ahead; null reads each cluster alone.
  std::unique_ptr<ClusterWindow> window;
};

struct DirectoryList;

struct RecoveryContext : DriveContext {
  // The directory of the entry being chained, when the caller has one: the
  // format mode reads its other deleted entries.
  const DirectoryList* directory = nullptr;
  int16_t view_column = 0;
  uint16_t view_lead_byte = 0;
  uint16_t current_class = 0;
  uint16_t previous_class = 0;
  std::unique_ptr<uint8_t[]> current_buffer;
  std::unique_ptr<uint8_t[]> previous_buffer;
};

// The drive's parameters from the drive map; "drive not found.\n" and
// status 1 when it is not mapped.
const DriveParameters& find_drive_parameters(DriveMap& drives, int drive);

// Both end the program ("drive not found.\n" and the like) on failure.
void open_drive(DriveContext& context, DriveMap& drives, int drive);
void open_drive_with_buffers(RecoveryContext& context, DriveMap& drives,
                             int drive);
void close_drive(DriveContext& context);
// Also releases the two cluster buffers.
void close_drive(RecoveryContext& context);

FatType fat_type(const DriveContext& context);

// One more entry listed or offered (the run counts them for "No match.").
inline void count_match(DriveContext& context) {
  if (context.settings != nullptr) ++context.settings->match_count;
}

// The run's settings, or the defaults where a test set none.
inline const Settings& settings_of(const DriveContext& context) {
  return context.settings != nullptr ? *context.settings : kDefaultSettings;
}

// Entry n of the FAT as the chaining mode at work sees it (its draft over
// the FAT image); bad and end-of-chain values of every width read as
// kBadCluster and kEndOfChainFirst..kEndOfChain. An entry beyond the table
// reads as end of chain and is never written.
Cluster get_fat_entry(const DriveContext& context, Cluster n);
// Changes the FAT image: only the chain transaction and copy-out's claims.
void set_fat_entry(DriveContext& context, Cluster n, Cluster value);
// A chaining mode's link, into its draft; the FAT image is untouched.
void propose_link(DriveContext& context, Cluster n, Cluster value);
// A cluster the draft gives to the chain.
inline bool drafted_in_use(const DriveContext& context, Cluster n) {
  const std::optional<Cluster> value = context.draft.find(n);
  return value && *value != kFreeCluster;
}

// Throws away every change to the FAT since the last write.
void discard_fat_changes(DriveContext& context);

Cluster highest_cluster_number(const DriveContext& context);
// Clusters a file of size bytes takes: the size over cluster_bytes rounded
// up, 1 for an empty file.
uint32_t file_cluster_count(const DriveContext& context, uint32_t size);
uint32_t sectors_per_cluster(const DriveContext& context);

// A cluster that may be given to a file: in 2..highest, FAT entry 0, and in
// use by nothing of the loaded directory.
bool cluster_is_free(const DriveContext& context, Cluster n);
bool is_directory_cluster(const DriveContext& context, Cluster n);
// A cluster of the loaded directory or the first cluster of a live entry.
bool is_reserved_cluster(const DriveContext& context, Cluster n);

// A block of size bytes, or the "Insufficient Memory" message and status 1.
std::unique_ptr<uint8_t[]> far_alloc_or_exit(uint32_t size);

}  // namespace zelk
