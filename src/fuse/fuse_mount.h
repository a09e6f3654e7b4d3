#pragma once
// The read-only FUSE file system over a MountedTree: mounted at a folder,
// served in the foreground until it is unmounted (fusermount3 -u) or the
// program gets SIGINT, SIGTERM or SIGHUP, then unmounted.

#include <string>

#include "fuse/mounted_tree.h"

namespace zelk {

// 0 once unmounted; 1 with error set when it cannot be mounted. source
// names the file system in the mount table.
int serve_mount(const std::string& directory, const std::string& source,
                MountedTree& tree, std::string& error);

}  // namespace zelk
