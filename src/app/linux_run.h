#pragma once
// What the executable adds on Linux around the program: the drives of a run
// made from the images the platform opened (an undo file stacked on the
// image where one is asked for), and the --revert job.

#include <string>

#include "volume/drive_map.h"
#include "os/linux/linux_platform.h"

namespace zelk {

// Probes and maps every image in order. An image that holds no usable
// volume, or an undo file that cannot be made, ends the program with a
// message naming it (ProgramExit{1}).
DriveMap open_drives(LinuxPlatform& system, const std::string& undo_file);

// --revert: checks FILE against the image at PATH and writes its sectors
// back. Prints what it restored on standard output and returns 0, or a
// message on standard error and 1, with nothing written.
int revert_image(const std::string& image, const std::string& undo_file);

}  // namespace zelk
