#pragma once
// What the FAT and the exFAT --lost runs share once their lost tree is
// built: the clusters the scan saw open like a file, the carve with its
// progress line, the LOST and CARVED folders listed or copied out, and the
// lines that sum the run up.

#include <cstddef>
#include <string>
#include <vector>

#include "dialog/folder_dialog.h"
#include "dialog/lost_carve.h"
#include "dialog/lost_run.h"
#include "lost/lost_geometry.h"
#include "lost/lost_scan.h"
#include "lost/lost_tree.h"
#include "recover/copy_out.h"

namespace zelk {

inline constexpr const char* kLostFolder = "LOST";
inline constexpr const char* kCarvedFolder = "CARVED";

// The clusters that open like a file, known only when the scan read every
// cluster; null otherwise.
const std::vector<Cluster>* lost_openings(const DriveContext& context,
                                          const LostScan& scan);

// The free clusters carved, with a progress line on a terminal; nothing
// after a break in the scan.
CarvedFolder carve_lost(DriveContext& context, const LostScan& scan,
                        const std::vector<Cluster>* opening);

// The top folders of a lost tree, under "A:\LOST\", and what is below
// them, then the carved files, under "A:\CARVED\": listed, or copied into
// LOST and CARVED in the folder the files go to. The walk shows or copies a
// top folder (show(top, path, 0), copy(top, path, into, 0)); the carved
// files are each run's own: show_carved(prefix), copy_carved(prefix, into).
template <typename Tree, typename Walk, typename ShowCarved, typename CopyCarved>
void show_or_copy_lost(int drive, const LostRun& run, const Tree& tree,
                       Walk& walk, const ShowCarved& show_carved,
                       const CopyCarved& copy_carved) {
  const std::string letter(1, static_cast<char>('A' + drive));
  const ShownPath prefix(letter + ":\\" + kLostFolder + "\\");
  const ShownPath carved_prefix(letter + ":\\" + kCarvedFolder + "\\");
  if (run.copy_out == nullptr) {
    for (int top : tree.top) {
      walk.show(top, prefix + lost_folder_name(tree.folders[top].first) + "\\", 0);
    }
    show_carved(carved_prefix);
    return;
  }
  CopyFolder out(run.copy_out->directory);
  CopyFolder lost(&out, kLostFolder);
  for (int top : tree.top) {
    const std::string name = lost_folder_name(tree.folders[top].first);
    CopyFolder folder(&lost, name);
    walk.copy(top, prefix + name + "\\", folder, 0);
  }
  CopyFolder carved_out(&out, kCarvedFolder);
  copy_carved(carved_prefix, carved_out);
}

// "old clusters of N bytes from sector S": the drive is scanned again
// through the geometry of the format before.
void say_old_geometry(const OldGeometry& old, uint32_t bytes_per_sector);

// "lost folders: 2 of 5 found in ... clusters" and "carved: ...": found,
// the folders the scan found (a folder's later clusters not counted).
void say_lost_summary(const LostScan& scan, size_t lost, size_t found,
                      const CarveResult& carve);

// A break in the scan or the carve ends the run with its status, once what
// was found before it is shown.
void end_at_break(const LostScan& scan, const CarveResult& carve);

}  // namespace zelk
