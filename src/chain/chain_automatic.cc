// Modes a, t, j and b: each further cluster of the file is the next free one
// above the last linked cluster whose content the mode accepts.

#include "chain/chain_automatic.h"

#include <algorithm>

#include "chain/free_clusters.h"
#include "volume/chain_draft.h"
#include "volume/sector_io.h"

namespace zelk {

// The tests follow the help screen's words: t takes clusters of printable
// characters only, j takes Kanji and Kana too, b takes the unprintable ones.
// UTF-8 text is printable characters to both t and j.
bool mode_accepts(char mode, ClassCode code) {
  switch (mode) {
    case 'a':
      return true;
    case 't':
      return code == (PLAIN_TEXT | JAPANESE_TEXT) || (code & UTF8_TEXT) != 0;
    case 'j':
      return (code & (JAPANESE_TEXT | UTF8_TEXT)) != 0;
    case 'b':
      return code == 0;
    default:
      return false;
  }
}

ProposedChain chain_automatic(RecoveryContext& context, uint32_t size,
                              Cluster first, char mode) {
  const DraftScope draft(context);
  const uint32_t cluster_bytes = context.cluster_bytes;
  const uint32_t highest = highest_cluster_number(context);
  const uint32_t to_add = size == 0 ? 0 : (size - 1) / cluster_bytes;
  // A first cluster outside the data area takes no link (as the draft
  // would refuse it).
  if (first < 2 || first > highest) return single_cluster_chain(first);
  // Each link goes up from the last cluster linked, so no search of this
  // mode can meet a cluster it linked: the chain is kept here in order and
  // the draft stays empty (a lookup in a table the file's size for every
  // cluster, each a cache miss for a 1 GiB file).
  // However the mode ends, its window seen in place goes with it.
  struct InPlaceEnd {
    ClusterWindow* window;
    ~InPlaceEnd() {
      if (window != nullptr) window->end_in_place();
    }
  } in_place_end{context.window.get()};
  ProposedChain chain;
  chain.clusters.reserve(size_t{to_add} + 1);
  chain.clusters.push_back(first);
  // The read-ahead's run found each free cluster up to here to follow the
  // one before it; nothing frees or takes a cluster while the mode works,
  // so the search is not made again for them.
  Cluster run_last = 0;
  // The clusters linked when the last window seen in place was filled:
  // where the search goes back to when that window's pages turn out not
  // all readable, to judge them again from transfers.
  uint32_t linked_at_fill = 0;
  const auto go_back = [&](uint32_t& added) {
    added = linked_at_fill;
    chain.clusters.resize(size_t{added} + 1);
    run_last = 0;
  };
  const auto window_judged_right = [&](uint32_t& added) {
    if (mode == 'a' || context.window == nullptr || context.window->intact()) {
      return true;
    }
    go_back(added);
    return false;
  };
  for (uint32_t added = 0;;) {
    if (added == to_add) {
      if (window_judged_right(added)) break;
      continue;
    }
    const int64_t remaining =
        int64_t{size} - int64_t{added + 1} * int64_t{cluster_bytes};
    uint32_t cand = chain.clusters.back();
    bool again = false;
    for (;;) {
      cand = cand < run_last ? cand + 1 : next_free_cluster(context, cand);
      if (cand > highest) {
        if (!window_judged_right(added)) {
          again = true;
          break;
        }
        return failed_chain("reached final cluster");
      }
      // Mode a takes whatever a free cluster holds, so it reads none.
      if (mode == 'a') break;
      // The free clusters ahead that the file may still take, in one read,
      // or seen in place: they are only judged.
      if (!cluster_read_ahead(context, cand)) {
        if (!window_judged_right(added)) {
          again = true;
          break;
        }
        linked_at_fill = added;
        const uint32_t run = adjacent_run(
            context, cand,
            std::min(ClusterWindow::in_place_span(cluster_bytes),
                     to_add - added),
            next_free_cluster);
        run_last = cand + run - 1;
        context.window->fill_in_place(context, cand, run);
      }
      ClassCode code = 0;
      if (!judge_in_place(context, cand,
                          std::min<int64_t>(remaining, cluster_bytes), code)) {
        context.window->intact();  // asked: the fault is dealt with here
        go_back(added);
        again = true;
        break;
      }
      if (mode_accepts(mode, code)) break;
    }
    if (again) continue;
    chain.clusters.push_back(cand);
    ++added;
  }
  return chain;
}

}  // namespace zelk
