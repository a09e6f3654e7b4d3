#pragma once
// What a deleted file's first cluster holds, named for the listing's script
// formats and the dialog's first look: the signatures of the table of file
// formats, the LZH header, then the text classes the chaining modes know.

#include <cstdint>
#include <string_view>

namespace zelk {

struct ClusterKind {
  const char* id;     // stable, for scripts: "jpeg", "text", ...
  const char* words;  // for people: "a JPEG picture", ...
};

// n bytes of the cluster's start (fewer when the file is shorter).
ClusterKind first_cluster_kind(const uint8_t* bytes, uint32_t n);

}  // namespace zelk
