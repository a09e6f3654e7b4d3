// The gap search over candidate chains; see format_search.h for its order.

#include "formats/format_search.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "formats/jpeg.h"

namespace zelk {
namespace {

using Outcome = FormatSearchResult::Outcome;

struct Gap {
  uint32_t position;  // the chain position whose cluster follows the gap
  uint32_t skip;      // free clusters skipped
};

struct Eval {
  FormatVerdict verdict;
  std::vector<uint32_t> chain;
  std::vector<size_t> index;  // chain[p] == candidates[index[p]], p >= 1
  std::vector<double> seams;  // per boundary, when the format scores them
  std::vector<uint64_t> restarts;  // a JPEG's restart markers, in order
  uint32_t fault_position = 0;
};

// Whether the restart markers bound the join at byte `join` within a
// cluster on each side: the decoder holds the interval between them to its
// count of blocks and the marker after it to its number, which another
// file's data meets by chance only. Such a join needs no seam.
bool restart_bounded(const std::vector<uint64_t>& rst, uint64_t join, uint64_t cs) {
  const auto after = std::lower_bound(rst.begin(), rst.end(), join);
  return after != rst.end() && after != rst.begin() && *after < join + cs &&
         *(after - 1) + cs > join;
}

class Search {
 public:
  Search(const FormatSearchRequest& request, ClusterReader& reader)
      : req_(request), reader_(reader) {}

  FormatSearchResult run() {
    const uint32_t cs = req_.cluster_size;
    if (cs == 0 || req_.file_size == 0) {
      result_.outcome = Outcome::kTooFewClusters;
      result_.proof = "no clusters to check";
      return result_;
    }
    count_ = static_cast<uint32_t>((req_.file_size + cs - 1) / cs);
    const std::unordered_set<uint32_t> foreign(req_.foreign.begin(), req_.foreign.end());
    std::unordered_set<uint32_t> run_firsts;
    for (const ClusterRun& r : req_.other_runs) run_firsts.insert(r.first);
    for (uint32_t c : req_.candidates)
      if (c != req_.first_cluster && !foreign.count(c) && !run_firsts.count(c))
        candidates_.push_back(c);
    if (candidates_.size() + 1 < count_) {
      result_.outcome = Outcome::kTooFewClusters;
      result_.proof = "fewer free clusters than the size needs";
      return result_;
    }
    std::vector<uint8_t> head(cs);
    if (!reader_.read_cluster(req_.first_cluster, head)) {
      result_.outcome = Outcome::kReadError;
      result_.proof = "cluster " + std::to_string(req_.first_cluster) + " cannot be read";
      return result_;
    }
    head.resize(std::min<uint64_t>(cs, req_.file_size));
    format_ = req_.format ? req_.format : identify_format(head);
    result_.format = format_;
    if (!format_) {
      result_.outcome = Outcome::kNoFormat;
      result_.proof = "no file format known by its first cluster";
      return result_;
    }
    scores_seams_ = format_->check == &check_jpeg;

    std::vector<Gap> gaps;
    Eval start;
    if (!evaluate(gaps, &start)) return finish();
    if (start.verdict.kind == FormatVerdict::Kind::kProven) return prove(start, gaps);
    if (reaches_open_end(start)) {
      keep_best(start, gaps);
      return finish();
    }
    if (start.verdict.kind == FormatVerdict::Kind::kUnchecked) {
      keep_best(start, gaps);
      result_.outcome = Outcome::kUnchecked;
      result_.proof = start.verdict.text;
      return result_;
    }
    keep_best(start, gaps);
    if (alternate_from_start(gaps) || deepen(gaps, start))
      return result_.proven() ? judge() : result_;
    finish();
    return pair_up();
  }

 private:
  bool build(const std::vector<Gap>& gaps, Eval* e) const {
    e->chain.assign(count_, req_.first_cluster);
    e->index.assign(count_, 0);
    size_t next = 0;  // the next candidate to take
    size_t g = 0;
    for (uint32_t p = 1; p < count_; ++p) {
      if (g < gaps.size() && gaps[g].position == p) next += gaps[g++].skip;
      if (next >= candidates_.size()) return false;
      e->index[p] = next;
      e->chain[p] = candidates_[next++];
    }
    return true;
  }

  // Reads the chain's bytes; false on a read error.
  bool assemble(const std::vector<uint32_t>& chain) {
    const uint32_t cs = req_.cluster_size;
    bytes_.resize(req_.file_size);
    for (uint32_t p = 0; p < chain.size(); ++p) {
      auto it = cache_.find(chain[p]);
      if (it == cache_.end()) {
        std::vector<uint8_t> data(cs);
        if (!reader_.read_cluster(chain[p], data)) {
          result_.outcome = Outcome::kReadError;
          result_.proof = "cluster " + std::to_string(chain[p]) + " cannot be read";
          return false;
        }
        it = cache_.emplace(chain[p], std::move(data)).first;
      }
      const uint64_t at = uint64_t{p} * cs;
      std::memcpy(&bytes_[at], it->second.data(), std::min<uint64_t>(cs, req_.file_size - at));
    }
    return true;
  }

  // One choice: builds, reads and checks a chain. False when the search
  // must stop (a bound, a read error, or no chain for these gaps).
  bool evaluate(const std::vector<Gap>& gaps, Eval* e) {
    if (!build(gaps, e)) return false;
    if (result_.choices >= req_.bounds.max_choices ||
        result_.decoded_bytes + req_.file_size > req_.bounds.max_decoded_bytes) {
      if (!stopped_) {
        stopped_ = true;
        result_.outcome = Outcome::kBoundReached;
        result_.messages.push_back(
            result_.choices >= req_.bounds.max_choices
                ? "bound reached: " + std::to_string(result_.choices) + " choices"
                : "bound reached: " + std::to_string(result_.decoded_bytes) + " bytes checked");
      }
      return false;
    }
    if (!assemble(e->chain)) {
      stopped_ = true;
      return false;
    }
    ++result_.choices;
    result_.decoded_bytes += req_.file_size;
    e->verdict = format_->check(bytes_);
    e->seams.clear();
    e->restarts.clear();
    // A chain without a gap that proves needs no seams: nothing joins there.
    if (scores_seams_ && !(gaps.empty() && e->verdict.kind == FormatVerdict::Kind::kProven)) {
      e->seams = jpeg_seam_scores(bytes_, req_.cluster_size);
      e->restarts = jpeg_restart_offsets(bytes_);
      result_.decoded_bytes += req_.file_size;
      // Another photo's entropy-coded data can decode without a complaint
      // to an EOI at the right byte; its picture does not continue where
      // a gap joins it. Only there: a photo's own edges score high too.
      if (e->verdict.kind == FormatVerdict::Kind::kProven) {
        for (const Gap& gap : gaps) {
          const uint32_t b = gap.position;
          if (b >= e->seams.size() || e->seams[b] < kSeamBreak) continue;
          // A picture's own edge may lie there: the restarts judge it.
          if (restart_bounded(e->restarts, uint64_t{req_.cluster_size} * b, req_.cluster_size))
            continue;
          e->verdict.kind = FormatVerdict::Kind::kBroken;
          e->verdict.bad_offset = uint64_t{req_.cluster_size} * b;
          e->verdict.text = "JPEG decodes to its end, but its picture breaks at byte " +
                            std::to_string(e->verdict.bad_offset);
          break;
        }
      }
    }
    const uint64_t bad = std::min(e->verdict.bad_offset, req_.file_size - 1);
    e->fault_position = static_cast<uint32_t>(bad / req_.cluster_size);
    return true;
  }

  bool reaches_open_end(const Eval& e) const {
    return req_.open_end && e.verdict.kind == FormatVerdict::Kind::kTruncated;
  }

  // The known run whose inside chain[p] is: how many candidates from it to
  // the run's end; 0 when none.
  uint32_t run_skip(const Eval& e, uint32_t p) const {
    const uint32_t c = e.chain[p];
    for (const ClusterRun& r : req_.other_runs) {
      if (c <= r.first || c - r.first >= r.length) continue;
      uint32_t skip = 0;
      for (size_t j = e.index[p]; j < candidates_.size(); ++j) {
        const uint32_t d = candidates_[j];
        if (d < r.first || d - r.first >= r.length) break;
        ++skip;
      }
      return skip;
    }
    return 0;
  }

  std::vector<uint32_t> positions(const Eval& e, uint32_t last) const {
    std::vector<uint32_t> out;
    const uint32_t ci = e.fault_position;
    if (ci <= last) return out;
    auto add = [&](uint32_t p) {
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    // Where a known run enters the chain, the earliest first: the first
    // foreign run is the first fault, wherever the check noticed it.
    for (uint32_t p = last + 1; p <= ci; ++p)
      if (run_skip(e, p) && !(p > 1 && run_skip(e, p - 1))) add(p);
    for (uint32_t p = last + 1; p <= ci && p < e.seams.size(); ++p)
      if (e.seams[p] >= kSeamBreak) add(p);
    for (uint32_t p = ci; p > last; --p) add(p);
    return out;
  }

  bool deepen(std::vector<Gap>& gaps, const Eval& at) {
    if (gaps.size() >= req_.bounds.max_gaps) return false;
    const uint32_t last = gaps.empty() ? 0 : gaps.back().position;
    for (uint32_t p : positions(at, last)) {
      std::vector<uint32_t> skips;
      if (const uint32_t r = run_skip(at, p)) skips.push_back(r);
      for (uint32_t g = 1; g <= req_.bounds.max_gap; ++g)
        if (skips.empty() || g != skips[0]) skips.push_back(g);
      for (uint32_t g : skips) {
        // After the one try of the other's whole run: the turns.
        if (g == 1 && skips[0] != 1 && alternate(gaps, at, p)) return true;
        if (stopped_) return false;
        gaps.push_back({p, g});
        Eval e;
        const bool checked = evaluate(gaps, &e);
        if (!checked) {
          gaps.pop_back();
          if (stopped_) return false;
          break;  // no chain this long: longer gaps have none either
        }
        if (e.verdict.kind == FormatVerdict::Kind::kProven) {
          prove(e, gaps);
          return true;
        }
        keep_best(e, gaps);
        if (reaches_open_end(e)) {
          describe_gaps(e);
          finish();
          return true;
        }
        if (better(at, e, p) && deepen(gaps, e)) return true;
        gaps.pop_back();
        if (stopped_) return false;
      }
    }
    return false;
  }

  // The deleted file of other_runs whose run holds cluster c; null if none.
  const ClusterRun* run_holding(uint32_t c) const {
    for (const ClusterRun& r : req_.other_runs)
      if (c > r.first && c - r.first < r.length) return &r;
    return nullptr;
  }

  // Files written at the same time take turns: a deleted file's run that
  // enters the chain at p (after the one try of skipping all of it), or
  // one begun before this file that reaches past its start, is then not
  // in one piece. The first join shows one turn (this file's k clusters
  // before p; the other's m before this file's start) and the other is
  // tried as that many, then 1 to kMaxTurn clusters, each as one chain
  // that alternates until the other file's clusters are used up. Proven,
  // it settles every join at once, where gap by gap the bounds run out.
  bool alternate(std::vector<Gap>& gaps, const Eval& at, uint32_t p) {
    const ClusterRun* r = run_holding(at.chain[p]);
    if (!r || (p > 1 && run_holding(at.chain[p - 1]) == r)) return false;
    uint32_t k = 1;
    while (k < p && at.chain[p - k] == at.chain[p - k - 1] + 1) ++k;
    const uint32_t prev = at.chain[p - 1];
    uint32_t ours = 0;  // this file's clusters in the other's run so far
    for (uint32_t q = 0; q < p; ++q) ours += at.chain[q] > r->first;
    for (uint32_t m : turns(k)) {
      const uint32_t resume = prev + 1 + m;
      const uint64_t theirs = resume - r->first - ours;
      if (theirs >= r->length) continue;
      if (try_turns(gaps, at.index[p], p, resume, k, m, *r, r->length - theirs)) return true;
      if (stopped_) return false;
    }
    return false;
  }

  // The start's turns against a file begun before this one whose run
  // reaches past this file's first cluster: its m clusters there are one
  // turn; this file's is tried as m, then 1 to kMaxTurn.
  bool alternate_from_start(std::vector<Gap>& gaps) {
    const uint32_t first = req_.first_cluster;
    for (const ClusterRun& r : req_.other_runs) {
      if (r.first >= first || uint64_t{r.first} + r.length <= first) continue;
      const uint32_t m = first - r.first;
      for (uint32_t k : turns(m)) {
        if (try_turns(gaps, 0, 1, first, k, m, r, r.length - m)) return true;
        if (stopped_) return false;
      }
    }
    return false;
  }

  bool agrees(const ClusterRun& r, const std::vector<uint32_t>& ours) {
    if (r.size == 0) return false;
    std::vector<uint32_t> theirs;
    const uint32_t last = *std::max_element(ours.begin(), ours.end());
    FormatSearchRequest sub = rival_request(r, {}, last);
    sub.agree_turns = false;
    // This file's run is where the other's turns are seen.
    sub.other_runs.push_back({req_.first_cluster, count_, req_.file_size});
    const FormatSearchResult found = search_format_chain(sub, reader_);
    const bool proves = found.proven() && !sub.open_end;
    theirs = found.chain;
    const std::unordered_set<uint32_t> mine(ours.begin(), ours.end());
    return proves && std::none_of(theirs.begin(), theirs.end(),
                                  [&](uint32_t c) { return mine.count(c) != 0; });
  }

  static std::vector<uint32_t> turns(uint32_t shown) {
    std::vector<uint32_t> out{shown};
    for (uint32_t t = 1; t <= kMaxTurn; ++t)
      if (t != shown) out.push_back(t);
    return out;
  }

  // One chain from position p on (candidates from `next`): from `resume`
  // on, k clusters taken, m skipped, in turns, until `left` skipped
  // clusters have used up the other file's (r's). Noisy photos that share
  // their tables decode each other's clusters swapped as well as their
  // own, so a proof by turns, a guess of the layout, stands only where the
  // pair searched the other way round agrees: r alone proves, of none of
  // this chain's clusters.
  bool try_turns(std::vector<Gap>& gaps, size_t next, uint32_t p, uint32_t resume, uint32_t k,
                 uint32_t m, const ClusterRun& r, uint64_t left) {
    std::vector<Gap> tried = gaps;
    for (uint32_t q = p; q < count_; ++q) {
      size_t j = next;
      while (j < candidates_.size()) {
        const uint32_t c = candidates_[j];
        if (c >= resume && (left == 0 || (c - resume) % (k + m) < k)) break;
        if (c >= resume) --left;
        ++j;
      }
      if (j >= candidates_.size()) return false;
      if (j > next) tried.push_back({q, static_cast<uint32_t>(j - next)});
      next = j + 1;
    }
    Eval e;
    if (!evaluate(tried, &e)) return false;
    if (e.verdict.kind != FormatVerdict::Kind::kProven ||
        (req_.agree_turns && !agrees(r, e.chain))) {
      keep_best(e, tried);
      return false;
    }
    gaps = std::move(tried);
    prove(e, gaps);
    return true;
  }

  static constexpr uint32_t kMaxTurn = 2;

  bool bounded(const Eval& e, size_t b) const {
    return restart_bounded(e.restarts, uint64_t{req_.cluster_size} * b, req_.cluster_size);
  }

  // Where the first trouble at or after chain position p lies: the check's
  // fault, or a seam where the picture breaks.
  uint64_t trouble_from(const Eval& e, uint32_t p) const {
    uint64_t at = e.verdict.bad_offset;
    for (size_t b = p; b < e.seams.size(); ++b)
      if (e.seams[b] >= kSeamBreak && !bounded(e, b)) {
        at = std::min<uint64_t>(at, uint64_t{req_.cluster_size} * b);
        break;
      }
    return at;
  }

  // A gap at p is kept when the picture continues there and the first
  // trouble after it lies further on than before.
  bool better(const Eval& before, const Eval& after, uint32_t p) const {
    if (p < after.seams.size() && after.seams[p] >= kSeamBreak && !bounded(after, p)) return false;
    return trouble_from(after, p) > trouble_from(before, p);
  }

  void keep_best(const Eval& e, const std::vector<Gap>& gaps) {
    const uint64_t reach =
        e.verdict.kind == FormatVerdict::Kind::kTruncated ? req_.file_size : e.verdict.bad_offset;
    if (!result_.chain.empty() && reach <= best_reach_) return;
    best_reach_ = reach;
    result_.chain = e.chain;
    result_.verdict = e.verdict;
    best_gaps_ = gaps;
  }

  FormatSearchResult& prove(const Eval& e, const std::vector<Gap>& gaps) {
    result_.outcome = Outcome::kProven;
    result_.chain = e.chain;
    result_.verdict = e.verdict;
    result_.proof = e.verdict.text;
    best_gaps_ = gaps;
    describe_gaps(e);
    return result_;
  }

  void describe_gaps(const Eval& e) {
    for (const Gap& g : best_gaps_) {
      std::string line = "skipped " + std::to_string(g.skip) + " free cluster" +
                         (g.skip > 1 ? "s" : "") + " before cluster " +
                         std::to_string(e.chain[g.position]);
      result_.messages.push_back(line);
    }
  }

  FormatSearchResult& finish() {
    if (result_.outcome != Outcome::kBoundReached && result_.outcome != Outcome::kReadError)
      result_.outcome = Outcome::kNotProven;
    if (result_.outcome != Outcome::kReadError)
      result_.proof = result_.verdict.text.empty() ? "not proven" : result_.verdict.text;
    return result_;
  }

  // ---- the judgement of a proof whose gaps may have taken a rival's data
  // (format_search.h) ----

  enum class Rival { kProves, kNoContest, kFails };

  // Where the restart markers bound every join of the proven chain within
  // a cluster on each side; the chain's bytes are in bytes_.
  bool restarts_bound_joins() const {
    const std::vector<uint64_t> rst = jpeg_restart_offsets(bytes_);
    const uint64_t cs = req_.cluster_size;
    for (const Gap& g : best_gaps_)
      if (!restart_bounded(rst, cs * g.position, cs)) return false;
    return true;
  }

  static constexpr size_t kMaxRivals = 4;

  // The rival's own search, without the clusters in not_theirs. Of a
  // rival whose size is not known, and of one that our candidates do not
  // cover to its end, only the clusters up to `last` (where this file's
  // chain ends) are asked for: sound as far as that.
  FormatSearchRequest rival_request(const ClusterRun& r, const std::vector<uint32_t>& not_theirs,
                                    uint32_t last) const {
    FormatSearchRequest sub;
    sub.cluster_size = req_.cluster_size;
    sub.first_cluster = r.first;
    sub.file_size = r.size;
    sub.bounds = req_.bounds;
    sub.bounds.max_choices = std::max<uint32_t>(1, req_.bounds.max_choices / (2 * kMaxRivals));
    sub.bounds.max_decoded_bytes = req_.bounds.max_decoded_bytes / (2 * kMaxRivals);
    sub.judge_rivals = false;
    uint64_t up_to_last = 1;
    for (uint32_t c : req_.before) {
      if (c <= r.first) continue;
      sub.candidates.push_back(c);
      ++up_to_last;
    }
    for (uint32_t c : req_.candidates) {
      if (c <= r.first) continue;
      sub.candidates.push_back(c);
      if (c <= last) ++up_to_last;
    }
    sub.foreign = req_.foreign;
    sub.foreign.insert(sub.foreign.end(), not_theirs.begin(), not_theirs.end());
    for (const ClusterRun& o : req_.other_runs)
      if (o.first != r.first) sub.other_runs.push_back(o);
    // This file's first cluster is not the rival's, but its run is no
    // hint: written beside the rival, it does not lie in one piece.
    sub.foreign.push_back(req_.first_cluster);
    const uint64_t cs = req_.cluster_size;
    const uint64_t needed = (r.size + cs - 1) / cs;
    if (r.size == 0 || sub.candidates.size() + 1 < needed) {
      sub.open_end = true;
      sub.file_size = cs * up_to_last;
      if (r.size != 0) sub.file_size = std::min<uint64_t>(sub.file_size, r.size);
    }
    return sub;
  }

  Rival rival_proves(const ClusterRun& r, const std::vector<uint32_t>& not_theirs, uint32_t last,
                     std::vector<uint32_t>* chain) {
    const FormatSearchRequest sub = rival_request(r, not_theirs, last);
    // Its choices count against its own bounds, a share of this file's.
    const FormatSearchResult found = search_format_chain(sub, reader_);
    if (found.outcome == Outcome::kNoFormat) return Rival::kNoContest;
    const bool sound = found.proven() ||
                       (sub.open_end && found.verdict.kind == FormatVerdict::Kind::kTruncated &&
                        !found.chain.empty());
    if (!sound) return Rival::kFails;
    if (chain) *chain = found.chain;
    return Rival::kProves;
  }

  // The other files of other_runs that may own clusters of a chain ending
  // at `last`: begun after this file and before that, or begun before it
  // with a run that would reach past its start.
  std::vector<ClusterRun> rivals_up_to(uint32_t last) const {
    std::vector<ClusterRun> rivals;
    const uint32_t first = req_.first_cluster;
    for (const ClusterRun& r : req_.other_runs) {
      const bool after = r.first > first && r.first < last;
      const bool around = r.first < first && uint64_t{r.first} + r.length > first;
      if (!after && !around) continue;
      auto same = std::find_if(rivals.begin(), rivals.end(),
                               [&](const ClusterRun& o) { return o.first == r.first; });
      if (same == rivals.end()) rivals.push_back(r);
      else if (same->size == 0) *same = r;  // a known size over a guessed run
    }
    return rivals;
  }

  // Whether each rival but `settled` proves without the chain's clusters.
  bool rivals_prove_without(const std::vector<ClusterRun>& rivals,
                            const std::vector<uint32_t>& chain, uint32_t settled,
                            std::vector<ClusterRun>* failing) {
    const uint32_t last = *std::max_element(chain.begin(), chain.end());
    size_t asked = 0;
    for (const ClusterRun& r : rivals) {
      if (r.first == settled) continue;
      // Of a file whose size is not known only its run is: a chain that
      // stays out of it leaves that file whole.
      if (r.size == 0 && std::none_of(chain.begin(), chain.end(), [&](uint32_t c) {
            return c > r.first && c - r.first < r.length;
          }))
        continue;
      if (asked++ >= kMaxRivals || rival_proves(r, chain, last, nullptr) == Rival::kFails) {
        if (!failing) return false;
        failing->push_back(r);
      }
    }
    return !failing || failing->empty();
  }

  // Files written at the same time take the free clusters of their span
  // between them: a pair that steps over more than kMaxStrays of them,
  // which neither owns, is two searches' luck, not two files.
  bool pair_fills_span(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) const {
    std::unordered_set<uint32_t> taken(ours.begin(), ours.end());
    taken.insert(theirs.begin(), theirs.end());
    const auto span = std::minmax_element(taken.begin(), taken.end());
    const uint32_t lo = *span.first, hi = *span.second;
    const std::unordered_set<uint32_t> foreign(req_.foreign.begin(), req_.foreign.end());
    uint32_t strays = 0;
    auto stray = [&](uint32_t c) {
      return c > lo && c < hi && !taken.count(c) && !foreign.count(c) && ++strays > kMaxStrays;
    };
    for (uint32_t c : req_.before)
      if (stray(c)) return false;
    for (uint32_t c : req_.candidates)
      if (stray(c)) return false;
    return true;
  }

  static constexpr uint32_t kMaxStrays = 2;

  // This file searched again without the clusters of `theirs`, which
  // another file's format proves; kept when it proves, the pair fills its
  // span and the other rivals prove without it.
  bool search_after(const std::vector<uint32_t>& theirs, const std::vector<ClusterRun>& rivals,
                    uint32_t settled, const std::string& why) {
    FormatSearchRequest again = req_;
    again.judge_rivals = false;
    again.foreign.insert(again.foreign.end(), theirs.begin(), theirs.end());
    FormatSearchResult other = search_format_chain(again, reader_);
    if (!other.proven() || !pair_fills_span(other.chain, theirs)) return false;
    if (other.chain.size() > 1 && !rivals_prove_without(rivals, other.chain, settled, nullptr))
      return false;
    other.messages.insert(other.messages.begin(), why);
    result_ = std::move(other);
    return true;
  }

  FormatSearchResult& judge() {
    if (!scores_seams_ || !req_.judge_rivals || best_gaps_.empty()) return result_;
    const uint32_t last = *std::max_element(result_.chain.begin(), result_.chain.end());
    const std::vector<ClusterRun> rivals = rivals_up_to(last);
    if (rivals.empty() && !req_.others_unknown) return result_;
    if (!assemble(result_.chain)) return result_;
    if (restarts_bound_joins()) return result_;
    if (rivals.empty()) return not_judged();
    std::vector<ClusterRun> failing;
    if (rivals_prove_without(rivals, result_.chain, 0, &failing)) return result_;
    // The other order: the rivals first, this file after them.
    std::vector<uint32_t> theirs;
    bool swapped = failing.size() <= kMaxRivals;
    for (const ClusterRun& r : failing) {
      if (!swapped) break;
      std::vector<uint32_t> chain;
      swapped = rival_proves(r, {}, last, &chain) == Rival::kProves;
      theirs.insert(theirs.end(), chain.begin(), chain.end());
    }
    if (swapped && search_after(theirs, {}, 0,
                                "chained after " + std::to_string(failing.size()) +
                                    " other file" + (failing.size() > 1 ? "s" : "") +
                                    " whose clusters its first chain took"))
      return result_;
    return not_judged();
  }

  // A JPEG that did not prove, where the chain it came closest with may
  // hold a rival's clusters: the pair that makes both prove. The rival is
  // searched alone, or else without that chain, and this file again
  // without the rival's proven chain.
  FormatSearchResult& pair_up() {
    if (!scores_seams_ || !req_.judge_rivals || result_.chain.size() < 2 ||
        result_.outcome == Outcome::kReadError)
      return result_;
    const uint32_t last = *std::max_element(result_.chain.begin(), result_.chain.end());
    const std::vector<ClusterRun> rivals = rivals_up_to(last);
    size_t tried = 0;
    for (const ClusterRun& r : rivals) {
      if (r.size == 0) continue;
      if (tried++ >= kMaxPairs) break;
      std::vector<uint32_t> theirs;
      if (rival_proves(r, {}, last, &theirs) != Rival::kProves &&
          rival_proves(r, result_.chain, last, &theirs) != Rival::kProves)
        continue;
      if (search_after(theirs, rivals, r.first,
                       "chained after another file whose format proves beside it"))
        return result_;
    }
    return result_;
  }

  static constexpr size_t kMaxPairs = 2;

  FormatSearchResult& not_judged() {
    result_.outcome = Outcome::kNotProven;
    result_.proof = "JPEG decodes to its end, but its gaps may have taken another file's clusters";
    return result_;
  }

  const FormatSearchRequest& req_;
  ClusterReader& reader_;
  const FileFormat* format_ = nullptr;
  bool scores_seams_ = false;
  bool stopped_ = false;
  uint32_t count_ = 0;
  std::vector<uint32_t> candidates_;
  std::unordered_map<uint32_t, std::vector<uint8_t>> cache_;
  std::vector<uint8_t> bytes_;
  FormatSearchResult result_;
  uint64_t best_reach_ = 0;
  std::vector<Gap> best_gaps_;
};

}  // namespace

FormatSearchResult search_format_chain(const FormatSearchRequest& request,
                                       ClusterReader& reader) {
  return Search(request, reader).run();
}

}  // namespace zelk
