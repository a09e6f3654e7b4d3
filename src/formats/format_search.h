#pragma once
// The search for the chain of clusters that a file's format proves. The
// file's clusters are a subsequence of the free clusters after its first
// one, in disk order, and its size fixes how many: the search starts with
// the next free clusters and, where the check fails at a byte, tries
// skipping a run of free clusters at or shortly before that byte's cluster
// (several gaps per file, as gap carving does). It reads clusters through a
// ClusterReader and never writes.
//
// Which gap first:
//  1. a position inside another deleted file's run (its first cluster is
//     never a candidate; stepping over the rest of its run settles most
//     gaps on a camera card without a guess);
//  2. for baseline JPEG, the cluster boundaries where the image content
//     does not continue: jpeg_seam_scores() (jpeg.h) gives each boundary
//     the mean absolute difference between the block rows on its two
//     sides over the image's typical one; a boundary scoring kSeamBreak
//     or more, the earliest first. This is what tells another photo's
//     entropy-coded data, which decodes without a complaint, from this
//     one's, together with the end landing exactly at the size;
//  3. the fault's cluster and the few before it.
// Each position tries the gap that skips the rest of a known run, then
// (files written at the same time take turns) the chain that alternates
// with that run to its end, in the turn the join shows or of 1 or 2
// clusters, then gaps of 1, 2, 3... free clusters. A file begun inside an
// earlier file's run tries such turns from its start. A proof by turns
// stands only where the other file's own search agrees: it proves, of
// none of this chain's clusters. A choice is kept when the check then
// fails further on (and, where seams are scored, the seam is gone). A JPEG
// that decodes to its end is proven only when no gap of its chain joins
// pictures that do not continue. Flat pictures (line art, text scans) hide
// such joins at the scale the seams are scored, and so does noise: there a
// proof after a gap that took another JPEG's data may be wrong.
//
// So a JPEG proof with gaps whose chain reaches past the first cluster of
// another file of other_runs, or that begins inside another's run (a
// rival, which may own what the gaps took), stands only where something
// else judges its joins:
//  - restart markers: each join lies within a cluster of one on each
//    side, and the decoder held their interval to its count of blocks
//    (jpeg_restart_offsets); such a join also needs no seam;
//  - the rivals: each proves, of its size, without this chain's clusters
//    (a rival whose first cluster names no format contests nothing, nor
//    one of unknown size whose run the chain stays out of);
//  - else the order swapped: the rivals that did not prove are searched
//    first, and this file again without their proven chains.
// A request whose other files are not known (others_unknown) has only the
// restart markers. Where none holds, the chain is the best one but not
// proven: "JPEG decodes to its end, but its gaps may have taken another
// file's clusters".
// A JPEG that does not prove tries the pair too (two rivals at most): the
// rival alone, or else without this file's best chain, then this file
// without the rival's. A pair (here and swapped) is kept only where both
// prove and together fill their span's free clusters (files written at the same time take
// them in turns). Each rival's search has an eighth of the bounds, and
// this file's again the whole: with them a file takes at most about four
// times its bounds.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/format_check.h"

namespace zelk {

class ClusterReader {
 public:
  virtual ~ClusterReader() = default;
  // Fills out (cluster-size bytes) with the cluster; false on a read error.
  virtual bool read_cluster(uint32_t cluster, std::span<uint8_t> out) = 0;
};

struct ClusterRun {
  uint32_t first = 0;
  uint32_t length = 0;  // clusters, counting the first
  uint64_t size = 0;    // the file's bytes; 0 when not known
};

struct FormatSearchBounds {
  uint32_t max_choices = 4000;              // candidate chains checked
  uint64_t max_decoded_bytes = 4ull << 30;  // bytes given to the checks
  uint32_t max_gap = 64;                    // free clusters one gap skips
  uint32_t max_gaps = 12;                   // gaps in one file
};

struct FormatSearchRequest {
  // Null: the format the first cluster's signature names.
  const FileFormat* format = nullptr;
  uint32_t cluster_size = 0;
  uint32_t first_cluster = 0;
  uint64_t file_size = 0;
  // The free clusters after the first one, in disk order.
  std::vector<uint32_t> candidates;
  // Never this file's: live files and folders, other deleted entries'
  // first clusters, the clusters of their proven chains.
  std::vector<uint32_t> foreign;
  // Other deleted entries' first clusters with the runs their sizes give:
  // where a gap most likely lies, and how long it is.
  std::vector<ClusterRun> other_runs;
  // The free clusters before the first one, in disk order, back to the
  // earliest other file whose run would reach past this file's start:
  // written at the same time, its pieces lie among this file's, and its
  // own search begins there.
  std::vector<uint32_t> before;
  FormatSearchBounds bounds;
  // A carve, whose file_size is only how far to look: a chain that checks
  // valid to that size (truncated) ends the search as the best one.
  bool open_end = false;
  // Whether a JPEG proof whose gaps took clusters that another file of
  // other_runs may own is judged against that file (see below); the
  // searches of that judgement do not judge again.
  bool judge_rivals = true;
  // Whether a proof by turns (files written at the same time) needs the
  // other file's own search to agree; that search's own turns do not.
  bool agree_turns = true;
  // The other files are not known (no folder tells them): a gap may have
  // taken any one's clusters, so only restart markers judge a JPEG's joins.
  bool others_unknown = false;
};

struct FormatSearchResult {
  enum class Outcome {
    kProven,        // chain proven by the format
    kNotProven,     // every choice within the bounds failed
    kBoundReached,  // stopped by a bound before a proof
    kNoFormat,      // the first cluster carries no known signature
    kUnchecked,     // the format cannot check this file
    kReadError,     // a cluster could not be read
    kTooFewClusters,  // fewer free clusters than the size needs
  };
  Outcome outcome = Outcome::kNotProven;
  const FileFormat* format = nullptr;
  // The proposed chain, the first cluster included: the proven one, or
  // the one that checked furthest.
  std::vector<uint32_t> chain;
  FormatVerdict verdict;  // of that chain
  // "JPEG decodes to its end", or why the file is not proven.
  std::string proof;
  // What the search did, one line each ("skipped 3 clusters at 1234, the
  // run of another deleted file", "bound reached: 4000 choices").
  std::vector<std::string> messages;
  uint32_t choices = 0;
  uint64_t decoded_bytes = 0;
  bool proven() const { return outcome == Outcome::kProven; }
};

// The seam score from which a JPEG boundary counts as broken content.
inline constexpr double kSeamBreak = 3.0;

FormatSearchResult search_format_chain(const FormatSearchRequest& request,
                                       ClusterReader& reader);

}  // namespace zelk
