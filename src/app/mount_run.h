#pragma once
// --mount: the read-only view of a volume's live and deleted files served
// at a folder until it is unmounted.

#include <string>

#include "volume/drive_map.h"
#include "os/code_page.h"

namespace zelk {

// Serves the drives of the map at directory (each as a folder named by its
// letter when there are several); the status of the run
// (messages on standard error).
int mount_drive(DriveMap& drives, const std::string& directory,
                const std::string& image, const CodePage* short_names);

}  // namespace zelk
