/*
 * Runs the carving behind a progress display and reports on the scan and the carve. An
 * interruption is kept as a break_status in the results, so the summary can still be printed
 * before end_at_break turns it into the program's exit.
 */
#include "dialog/lost_output.h"

#include <cstdint>

#include "console/streams.h"
#include "dialog/lost_progress.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

// Data clusters run from 2 to the highest number, so there are highest - 1 of them: with a highest
// of 1001, 1000 clusters read count as all. The pointer returned points into `scan` and is valid
// only as long as that lives.
const std::vector<Cluster>* lost_openings(const DriveContext& context,
                                          const LostScan& scan) {
  // The scan saw every free cluster's head after a format; with a FAT it
  // skipped some, and a full list is no list.
  const bool every_head = scan.clusters_read + 1 >= highest_cluster_number(context) &&
                          !scan.opening_full && !scan.full;
  return every_head ? &scan.opening : nullptr;
}

CarvedFolder carve_lost(DriveContext& context, const LostScan& scan,
                        const std::vector<Cluster>* opening) {
  CarvedFolder carved;
  // After an interrupted scan nothing is carved and the folder comes back empty.
  if (scan.break_status != 0) return carved;
  ScanProgress carving(platform().screen_is_terminal(), "carving", "files");
  carved = carve_free_clusters(
      context,
      [&](uint64_t done, uint64_t total, size_t found) {
        carving(done, total, found);
      },
      opening);
  carving.clear();
  return carved;
}

void say_old_geometry(const OldGeometry& old, uint32_t bytes_per_sector) {
  // data_start is in bytes: 1048576 with sectors of 512 is shown as sector 2048.
  console << "old clusters of " << old.cluster_bytes << " bytes from sector "
          << static_cast<uint32_t>(old.data_start / bytes_per_sector) << "\n";
}

void say_lost_summary(const LostScan& scan, size_t lost, size_t found,
                      const CarveResult& carve) {
  console << "lost folders: " << static_cast<uint32_t>(lost) << " of "
          << static_cast<uint32_t>(found) << " found in " << scan.clusters_read
          << " clusters";
  if (scan.unreadable != 0) console << ", " << scan.unreadable << " unreadable";
  if (scan.full) console << "; the scan stopped at its folder limit";
  if (scan.break_status != 0) console << "; the scan was interrupted";
  console << "\n";
  uint32_t in_pieces = 0;
  // The comparison adds 1 for a file in several pieces and 0 otherwise.
  for (const CarvedFile& file : carve.files) in_pieces += file.pieces > 1;
  console << "carved: " << static_cast<uint32_t>(carve.files.size())
          << " files (" << in_pieces << " in pieces) from " << carve.signatures
          << " signatures";
  if (carve.not_proven != 0) console << ", " << carve.not_proven << " not proven";
  if (carve.stopped) console << "; the carve stopped at its limit";
  if (carve.break_status != 0) console << "; the carve was interrupted";
  console << "\n";
}

void end_at_break(const LostScan& scan, const CarveResult& carve) {
  // The scan's status goes first, as it ran first; with both at 0 the function just returns.
  if (scan.break_status != 0) throw ProgramExit{scan.break_status};
  if (carve.break_status != 0) throw ProgramExit{carve.break_status};
}

}  // namespace zelk
