#pragma once
// The last step of the FAT and the exFAT lost trees alike: each found
// folder the live tree does not reach goes below its parent, or to the top
// where it has none. Walks up parents with a mark per folder, never by
// recursion: a hostile volume may chain a million folders, or loop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk {

// Folders with no parent: at the top.
inline constexpr int kNoLostParent = -1;

// Folders have parent (an index, or kNoLostParent), children, and the
// naming field given: which of the parent's entries names the folder,
// no_naming where none does. reachable(f) tells the folders the live tree
// holds: they are left out, and one below them goes to the top. Loops and
// paths deeper than kMaxDepth are cut: the folder where the walk found one
// goes to the top too. Children keep their naming's order.
template <typename Folder, typename Naming, typename Reachable>
void link_lost_folders(std::vector<Folder>& folders, const Reachable& reachable,
                       Naming Folder::*naming, Naming no_naming,
                       std::vector<int>& top) {
  // Deeper than this, a lost folder starts a tree of its own at the top.
  constexpr size_t kMaxDepth = 48;
  const int count = static_cast<int>(folders.size());
  const auto to_top = [&](int f) {
    folders[f].parent = kNoLostParent;
    folders[f].*naming = no_naming;
  };
  // depth 0 unknown, else depth + 1.
  std::vector<size_t> depth(folders.size(), 0);
  std::vector<uint8_t> on_walk(folders.size(), 0);
  std::vector<int> path;
  for (int f = 0; f < count; ++f) {
    if (reachable(f)) continue;
    path.clear();
    int at = f;
    while (depth[at] == 0) {
      const int parent = folders[at].parent;
      if (parent == kNoLostParent || reachable(parent) || on_walk[parent] != 0) {
        to_top(at);
        depth[at] = 1;
        break;
      }
      on_walk[at] = 1;
      path.push_back(at);
      at = parent;
    }
    for (auto p = path.rbegin(); p != path.rend(); ++p) {
      on_walk[*p] = 0;
      const size_t d = depth[folders[*p].parent] + 1;
      if (d > kMaxDepth) {
        to_top(*p);
        depth[*p] = 1;
      } else {
        depth[*p] = d;
      }
    }
  }
  for (int f = 0; f < count; ++f) {
    if (reachable(f)) continue;
    if (folders[f].parent == kNoLostParent) {
      top.push_back(f);
    } else {
      folders[folders[f].parent].children.push_back(f);
    }
  }
  for (Folder& folder : folders) {
    std::stable_sort(folder.children.begin(), folder.children.end(),
                     [&](int a, int b) {
                       return folders[a].*naming < folders[b].*naming;
                     });
  }
}

}  // namespace zelk
