// LZH mode. Each header says how long its member is, so the walk knows where
// the next header must begin; when it is not there, a foreign cluster has
// been linked into the member, and once the header turns up in a later
// cluster the same number of clusters has to go again. Which ones is
// settled by decoding the member: the choices are tried, those that look
// least like compressed data left out first, until the member's CRC holds.
// A member's clusters are read only when it is proven or has a choice, and
// from the volume once: they stay in memory while the member is settled.
// Each choice decodes the member once from its start: liblhasa's decoders
// are opaque, with no way to copy or keep the state reached at the end of
// the prefix that a choice keeps, so that prefix is decoded again.

#include "chain/chain_lzh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

#include "chain/free_clusters.h"
#include "chain/lzh_member_check.h"
#include "console/prompts.h"
#include "volume/chain_draft.h"
#include "volume/sector_io.h"
#include "volume/volume_status.h"
#include "os/platform.h"

namespace zelk {

namespace {

const char kNotLzh[] = "maybe not LZH file";
const char kReachedFinal[] = "reached final cluster";
// Clusters whose last bytes are tried as the start of a header that is
// split over a cluster border.
constexpr uint32_t kMaxHeaderStarts = 64;
constexpr int64_t kNone = -1;

template <class T>
struct ExitingAllocator {
  using value_type = T;
  ExitingAllocator() = default;
  template <class U>
  ExitingAllocator(const ExitingAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(alloc_or_exit(n * sizeof(T))); }
  void deallocate(T* block, size_t) { std::free(block); }
  template <class U>
  bool operator==(const ExitingAllocator<U>&) const { return true; }
};

// Flat arrays whose memory comes from alloc_or_exit.
template <class T>
using Array = std::vector<T, ExitingAllocator<T>>;

// The clusters of the members being settled, each read from the volume
// once: the walk, the scores and every proof of a choice read the same
// clusters again, and a member of a few megabytes is tried many times.
// Bounded; once full, clusters are read from the volume again.
class MemberClusters {
 public:
  static constexpr size_t kBytes = size_t{8} << 20;

  explicit MemberClusters(const DriveContext& context)
      : context_(context), cb_(context.cluster_bytes) {}

  // Cluster n into buffer; run counts the adjacent clusters from n the
  // caller reads next, n counted, for one transfer.
  void fetch(ChainCluster n, uint8_t* buffer, uint32_t run) {
    const auto found = slots_.find(n);
    if (found != slots_.end()) {
      std::memcpy(buffer, bytes_.data() + size_t{found->second} * cb_, cb_);
      return;
    }
    if (!cluster_read_ahead(context_, n)) {
      // Up to the first cluster held already.
      uint32_t fresh = 1;
      while (fresh < run && slots_.count(n + fresh) == 0) ++fresh;
      read_ahead(context_, n, fresh);
    }
    read_cluster(context_, buffer, n);
    put(n, buffer);
  }
  // A cluster read elsewhere (the first, which the caller read).
  void put(ChainCluster n, const uint8_t* buffer) {
    if (slots_.count(n) != 0) return;
    if (cb_ == 0 || (slots_.size() + 1) * size_t{cb_} > kBytes) return;
    const auto slot = static_cast<uint32_t>(slots_.size());
    bytes_.resize((size_t{slot} + 1) * cb_);
    std::memcpy(bytes_.data() + size_t{slot} * cb_, buffer, cb_);
    slots_.emplace(n, slot);
  }
  // A new member: only the clusters it begins in stay.
  void keep_only(ChainCluster a, ChainCluster b) {
    Array<uint8_t> kept;
    std::unordered_map<ChainCluster, uint32_t> slots;
    for (ChainCluster c : {a, b}) {
      const auto found = slots_.find(c);
      if (c == 0 || found == slots_.end() || slots.count(c) != 0) continue;
      const auto slot = static_cast<uint32_t>(slots.size());
      kept.insert(kept.end(), bytes_.begin() + size_t{found->second} * cb_,
                  bytes_.begin() + (size_t{found->second} + 1) * cb_);
      slots.emplace(c, slot);
    }
    bytes_.swap(kept);
    slots_.swap(slots);
  }

 private:
  const DriveContext& context_;
  const uint32_t cb_;
  Array<uint8_t> bytes_;
  std::unordered_map<ChainCluster, uint32_t> slots_;
};

// How many clusters from position i of the list are adjacent on the disk.
uint32_t adjacent_in(const Array<ChainCluster>& list, size_t i, size_t end,
                     uint32_t most) {
  uint32_t run = 1;
  while (run < most && i + run < end && list[i + run] == list[i] + run) ++run;
  return run;
}

// A candidate's bytes: the clusters in order, from an offset in the first.
class ClusterSource : public LzhByteSource {
 public:
  ClusterSource(const DriveContext& context, MemberClusters& cache,
                const Array<ChainCluster>& clusters, uint32_t offset,
                int64_t length, uint8_t* buffer)
      : context_(context), cache_(cache), clusters_(clusters), buffer_(buffer),
        offset_(offset), left_(length), at_(context.cluster_bytes) {}

  size_t read(uint8_t* out, size_t n) override {
    const uint32_t cb = context_.cluster_bytes;
    size_t done = 0;
    while (done < n && left_ > 0) {
      if (at_ == cb) {
        if (next_ == clusters_.size()) break;
        cache_.fetch(clusters_[next_], buffer_,
                     adjacent_in(clusters_, next_, clusters_.size(),
                                 read_ahead_span(context_)));
        at_ = next_ == 0 ? offset_ : 0;
        ++next_;
        continue;
      }
      const size_t take = std::min<size_t>(
          {n - done, cb - at_, static_cast<size_t>(left_)});
      std::memcpy(out + done, buffer_ + at_, take);
      at_ += static_cast<uint32_t>(take);
      done += take;
      left_ -= static_cast<int64_t>(take);
    }
    return done;
  }

 private:
  const DriveContext& context_;
  MemberClusters& cache_;
  const Array<ChainCluster>& clusters_;
  uint8_t* buffer_;
  uint32_t offset_;
  int64_t left_;
  uint32_t at_;
  size_t next_ = 0;
};

// One member on its way from the walk to its proof.
struct Member {
  ChainCluster lead = 0;  // holds the header's first bytes, when split
  ChainCluster start = 0;
  uint32_t offset = 0;    // of the header in lead, or else in start
  int64_t length = 0;
  uint32_t span = 0;      // clusters after start that the member reaches
  // Linked after start, in link order; the choices come from these.
  Array<ChainCluster> pool;
  Array<uint32_t> scores;
  uint32_t scored = 0;    // pool entries whose score is known
  LzhHeader header;
  uint32_t sets = 0;      // choices tried
  bool stopped = false;   // the search reached its bound
  bool have_fallback = false;
  Array<ChainCluster> fallback;  // the walk's own choice
};

bool is_next_header(const uint8_t* bytes, size_t available,
                    int64_t remaining) {
  LzhHeader header;
  return parse_lzh_header(bytes, available, header) == LzhParse::kValid &&
         lzh_method_mark_matches(bytes + kLzhMethod, 3) &&
         header.member_bytes() <= remaining;
}

class Walk {
 public:
  Walk(RecoveryContext& context, uint32_t size, ChainCluster first)
      : context_(context), cb_(context.cluster_bytes), size_(size),
        first_(first), scratch_(context.cluster_bytes), cache_(context),
        search_bound_(lzh_search_work(size)) {}

  uint32_t run();

 private:
  ChainCluster extend(ChainCluster cur);
  void load(ChainCluster n);
  bool complete_header(const uint8_t* tail, uint32_t avail,
                       const uint8_t* next);
  void score(Member& m, uint32_t p);
  bool prove(Member& m, const Array<ChainCluster>& kept);
  bool try_choices(Member& m, uint32_t p, uint32_t keep, ChainCluster last,
                   Array<ChainCluster>& chosen);
  bool searching(Member& m);
  void finish(Member& m, bool proven);
  ChainCluster relink(Member& m, const Array<ChainCluster>& kept,
                      ChainCluster next);
  void settle_in_place(Member& m, ChainCluster pin);
  ChainCluster settle_split(Member& m, ChainCluster pin, uint32_t avail,
                            const Array<int64_t>& ends,
                            const Array<uint8_t>& tails);
  ChainCluster settle_last(Member& m, bool trailing);

  RecoveryContext& context_;
  const uint32_t cb_;
  const uint32_t size_;
  const ChainCluster first_;
  Array<uint8_t> header_;   // the next member's header
  Array<uint8_t> scratch_;  // one cluster for the scores and the proofs
  Array<ChainCluster> clusters_;
  ChainCluster buffered_ = 0;  // the cluster current_buffer holds
  MemberClusters cache_;
  uint64_t search_work_ = 0;
  const uint64_t search_bound_;
  std::vector<std::string> unproven_;
};

ChainCluster Walk::extend(ChainCluster cur) {
  const uint32_t n = next_free_cluster(context_, cur);
  if (n > highest_cluster_number(context_)) chain_failure(kReachedFinal);
  const auto linked = static_cast<ChainCluster>(n);
  propose_link(context_, cur, linked);
  return linked;
}

void Walk::load(ChainCluster n) {
  if (buffered_ == n) return;
  cache_.fetch(n, context_.current_buffer.get(), 1);
  buffered_ = n;
}

// Fills the header copy from its first avail bytes and the start of the
// next cluster; the header's length is read anew for every byte, since its
// size field may itself come from the next cluster.
bool Walk::complete_header(const uint8_t* tail, uint32_t avail,
                           const uint8_t* next) {
  header_.assign(tail, tail + avail);
  for (uint32_t i = avail;; ++i) {
    const uint32_t length = lzh_header_length(header_.data(), header_.size());
    if (length != 0 && i >= length) return true;
    if (i - avail >= cb_) return false;
    header_.push_back(next[i - avail]);
  }
}

void Walk::score(Member& m, uint32_t p) {
  m.scores.resize(m.pool.size());
  for (; m.scored < p; ++m.scored) {
    cache_.fetch(m.pool[m.scored], scratch_.data(),
                 adjacent_in(m.pool, m.scored, p, read_ahead_span(context_)));
    m.scores[m.scored] = cluster_score(scratch_.data(), cb_);
  }
}

bool Walk::prove(Member& m, const Array<ChainCluster>& kept) {
  clusters_.clear();
  if (m.lead != 0) clusters_.push_back(m.lead);
  clusters_.push_back(m.start);
  clusters_.insert(clusters_.end(), kept.begin(), kept.end());
  const bool first_try = m.sets == 0;
  ++m.sets;
  uint64_t limit = m.header.original_bytes;
  if (!first_try) limit = std::min(limit, search_bound_ - search_work_);
  ClusterSource source(context_, cache_, clusters_, m.offset, m.length,
                       scratch_.data());
  const LzhCheck check = check_lzh_member(source, limit);
  if (!first_try) {
    search_work_ = std::min(search_bound_, search_work_ + check.work);
    if (check.cut_short) m.stopped = true;
  }
  return check.crc_holds;
}

// False once the member's search has reached its bound.
bool Walk::searching(Member& m) {
  if (m.sets >= kLzhMaxCandidateSets || search_work_ >= search_bound_) {
    m.stopped = true;
  }
  return !m.stopped;
}

// The member's bytes over start, keep of the first p pool clusters and
// last (when not 0): true with the choice that proves it.
bool Walk::try_choices(Member& m, uint32_t p, uint32_t keep, ChainCluster last,
                       Array<ChainCluster>& chosen) {
  if (p > keep) score(m, p);
  DropOrder order(m.scores.data(), p, p - keep);
  std::vector<uint32_t> dropped;
  while (order.next(dropped)) {
    if (m.sets > 0 && !searching(m)) break;
    chosen.clear();
    for (uint32_t i = 0, d = 0; i < p; ++i) {
      if (d < dropped.size() && dropped[d] == i) {
        ++d;
      } else {
        chosen.push_back(m.pool[i]);
      }
    }
    if (last != 0) chosen.push_back(last);
    if (!m.have_fallback) {
      m.fallback = chosen;
      m.have_fallback = true;
    }
    if (prove(m, chosen)) return true;
  }
  return false;
}

void Walk::finish(Member& m, bool proven) {
  if (proven) return;
  const std::string name(m.header.name, m.header.name_bytes);
  if (m.stopped) {
    context_.draft.messages().push_back(
        {ChainSaid::kSearchStopped, m.sets, name});
  }
  unproven_.push_back(name);
}

// Links start, the kept clusters and next; every other pool cluster is
// free again. Gives the member's last cluster.
ChainCluster Walk::relink(Member& m, const Array<ChainCluster>& kept,
                          ChainCluster next) {
  for (ChainCluster c : m.pool) propose_link(context_, c, kFreeCluster);
  ChainCluster prev = m.start;
  for (ChainCluster c : kept) {
    propose_link(context_, prev, c);
    prev = c;
  }
  if (next != 0) propose_link(context_, prev, next);
  return prev;
}

// The next header was found where the member ends, in pin.
void Walk::settle_in_place(Member& m, ChainCluster pin) {
  Array<ChainCluster> chosen;
  if (pin == m.start) {
    finish(m, prove(m, chosen));
    return;
  }
  const auto p = static_cast<uint32_t>(m.pool.size());
  const bool proven = try_choices(m, p, m.span - 1, pin, chosen);
  finish(m, proven);
  relink(m, proven ? chosen : m.fallback, pin);
}

// The next header began in the member's last cluster (one of `ends`: a pool
// position, or kNone for start) and goes on in pin. Gives the cluster that
// holds the header's first bytes, with the header copy completed from it.
ChainCluster Walk::settle_split(Member& m, ChainCluster pin, uint32_t avail,
                                const Array<int64_t>& ends,
                                const Array<uint8_t>& tails) {
  Array<ChainCluster> chosen;
  size_t end_used = 0;
  bool proven = false;
  for (size_t e = 0; e < ends.size() && !proven; ++e) {
    if (m.sets > 0 && !searching(m)) break;
    const bool had_fallback = m.have_fallback;
    if (ends[e] == kNone) {
      chosen.clear();
      m.have_fallback = true;  // start alone
      proven = prove(m, chosen);
    } else {
      const auto at = static_cast<uint32_t>(ends[e]);
      proven = try_choices(m, at, m.span - 1, m.pool[at], chosen);
    }
    if (proven || !had_fallback) end_used = e;
  }
  finish(m, proven);
  const ChainCluster last = relink(m, proven ? chosen : m.fallback, pin);
  load(pin);
  complete_header(tails.data() + end_used * avail, avail,
                  context_.current_buffer.get());
  return avail > 0 ? last : 0;
}

// No header follows: the member may end in any later free cluster, fewest
// skipped first. The archive's last bytes take one more cluster when they
// run past the member's.
ChainCluster Walk::settle_last(Member& m, bool trailing) {
  Array<ChainCluster> chosen;
  bool proven = false;
  if (m.span == 0) {
    proven = prove(m, chosen);
  } else {
    for (uint32_t skipped = 0; !proven; ++skipped) {
      const uint32_t at = m.span - 1 + skipped;
      if (at == m.pool.size()) {
        const uint32_t n = next_free_cluster(context_, m.pool.back());
        if (n > highest_cluster_number(context_)) break;
        m.pool.push_back(static_cast<ChainCluster>(n));
      }
      proven = try_choices(m, at, m.span - 1, m.pool[at], chosen);
      if (!searching(m)) break;
    }
  }
  finish(m, proven);
  ChainCluster last = m.start;
  if (m.span != 0) last = relink(m, proven ? chosen : m.fallback, 0);
  if (trailing) last = extend(last);
  return last;
}

uint32_t Walk::run() {
  const uint8_t* start = context_.current_buffer.get();
  LzhHeader header;
  if (parse_lzh_header(start, cb_, header) != LzhParse::kValid) {
    chain_failure(kNotLzh);
  }
  header_.assign(start, start + header.header_bytes);
  buffered_ = first_;
  cache_.put(first_, start);

  int64_t remaining = size_;
  ChainCluster cur = first_;
  ChainCluster lead = 0;
  // Where the member's header begins in cur; negative when it began in
  // lead, the cluster before.
  int64_t offset = 0;
  uint32_t garbage = 0;
  bool first_member = true;

  while (remaining > 0) {
    parse_lzh_header(header_.data(), header_.size(), header);
    int64_t need = header.member_bytes();
    if (first_member && need > remaining) chain_failure(kNotLzh);
    first_member = false;
    remaining -= need;

    Member m;
    m.lead = lead;
    m.start = cur;
    cache_.keep_only(lead, cur);
    m.offset = static_cast<uint32_t>(lead != 0 ? cb_ + offset : offset);
    m.length = need;
    m.header = header;
    while (offset + need > cb_) {
      cur = extend(cur);
      m.pool.push_back(cur);
      need -= cb_;
      ++m.span;
    }
    if (remaining < kLzhSmallestMember) {
      cur = settle_last(m, offset + need + remaining > cb_);
      break;
    }

    offset += need;
    const auto avail = static_cast<uint32_t>(cb_ - offset);
    bool split = false;
    load(cur);
    for (;;) {
      const uint8_t* at = context_.current_buffer.get() + offset;
      if (avail <= 2) {
        split = true;
        break;
      }
      if (lzh_method_mark_matches(at + kLzhMethod,
                                  std::min<uint32_t>(avail - 2, 3))) {
        const uint32_t length = lzh_header_length(at, avail);
        if (length == 0 || length > avail) {
          split = true;
          break;
        }
        if (is_next_header(at, avail, remaining)) {
          header_.assign(at, at + length);
          break;
        }
      }
      // A member that ends in its first cluster has nothing linked that a
      // later header could make go again: the chain would outgrow the file.
      if (m.pool.empty()) chain_failure(kNotLzh);
      cur = extend(cur);
      m.pool.push_back(cur);
      load(cur);
      note_garbage(garbage, context_.draft.messages());
    }
    report_garbage_collection(garbage, context_.draft.messages());
    if (!split) {
      if (!m.pool.empty()) m.pool.pop_back();
      settle_in_place(m, cur);
      lead = 0;
      continue;
    }

    // The header goes on in a later cluster. The cluster that holds its
    // first bytes ends the member; a foreign cluster inside the member makes
    // that a later one than the walk thought, so the ends of the clusters
    // linked meanwhile are tried too.
    context_.draft.messages().push_back({ChainSaid::kHeaderOnBorder, 0, {}});
    Array<int64_t> ends;
    Array<uint8_t> tails;
    const auto add_end = [&](int64_t position) {
      const uint8_t* tail = context_.current_buffer.get() + offset;
      if (avail > 2 && !lzh_method_mark_matches(tail + kLzhMethod,
                                                std::min<uint32_t>(avail - 2, 3))) {
        return;
      }
      ends.push_back(position);
      tails.insert(tails.end(), tail, tail + avail);
    };
    add_end(m.pool.empty() ? kNone : static_cast<int64_t>(m.pool.size()) - 1);
    Array<int64_t> completing;
    Array<uint8_t> completing_tails;
    for (;;) {
      // After a header that fills its cluster every later cluster may end
      // the member.
      cur = extend(cur);
      m.pool.push_back(cur);
      load(cur);
      // Without bytes before the border every end completes alike.
      for (size_t e = 0; e < ends.size(); ++e) {
        const uint8_t* tail = tails.data() + e * avail;
        if ((avail == 0 && e > 0)
                ? !completing.empty()
                : complete_header(tail, avail, context_.current_buffer.get()) &&
                      is_next_header(header_.data(), header_.size(),
                                     remaining)) {
          completing.push_back(ends[e]);
          completing_tails.insert(completing_tails.end(), tail, tail + avail);
        }
      }
      if (!completing.empty()) break;
      note_garbage(garbage, context_.draft.messages());
      if (m.span > 0 && ends.size() < kMaxHeaderStarts) {
        add_end(static_cast<int64_t>(m.pool.size()) - 1);
      }
    }
    report_garbage_collection(garbage, context_.draft.messages());
    m.pool.pop_back();
    lead = settle_split(m, cur, avail, completing, completing_tails);
    offset -= cb_;
  }
  propose_link(context_, cur, kEndOfChain);

  // Whatever the headers said, the chain never outgrows the file.
  const uint32_t most = file_cluster_count(context_, size_);
  uint32_t length = 1;
  for (ChainCluster n = first_;
       length <= most && !is_end_of_chain(get_fat_entry(context_, n));
       n = get_fat_entry(context_, n)) {
    ++length;
  }
  if (length > most) chain_failure(kNotLzh);

  for (const std::string& name : unproven_) {
    context_.draft.messages().push_back({ChainSaid::kCrcMismatch, 0, name});
  }
  return static_cast<uint32_t>(unproven_.size());
}

}  // namespace

void* alloc_or_exit(size_t bytes) {
  void* block = platform().refuse_allocation(bytes)
                    ? nullptr
                    : std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) return block;
  fail_volume(VolumeProblem::kChainMemory, 0, platform().allocation_probe());
}

uint32_t cluster_score(const uint8_t* buffer, uint32_t n) {
  // Four tables so that runs of one byte value do not serialise on a single
  // counter.
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][buffer[i]];
    ++counts[1][buffer[i + 1]];
    ++counts[2][buffer[i + 2]];
    ++counts[3][buffer[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][buffer[i]];

  uint64_t squares = 0;
  uint32_t zeros = 0;
  for (int v = 0; v < 256; ++v) {
    const uint64_t c = static_cast<uint64_t>(counts[0][v]) + counts[1][v] +
                       counts[2][v] + counts[3][v];
    squares += c * c;
    if (c == 0) ++zeros;
  }
  const uint64_t length = n;
  const uint64_t variance = (256 * squares - length * length) / 65280;
  return static_cast<uint32_t>(length + variance + 10 * zeros);
}

void note_garbage(uint32_t& count, std::vector<ChainMessage>& said) {
  if (count == 0) {
    said.push_back({ChainSaid::kGarbageFound, 0, {}});
  } else if (count % 32 == 0) {
    said.push_back({ChainSaid::kGarbageMore, 0, {}});
  }
  ++count;
}

void report_garbage_collection(uint32_t& count,
                               std::vector<ChainMessage>& said) {
  if (count == 0) return;
  said.push_back({ChainSaid::kGarbageCollected, count, {}});
  count = 0;
}

DropOrder::DropOrder(const uint32_t* scores, uint32_t n, uint32_t drop)
    : by_rank_(n), drop_(drop) {
  std::iota(by_rank_.begin(), by_rank_.end(), 0u);
  if (drop > 0) {
    std::stable_sort(by_rank_.begin(), by_rank_.end(),
                     [scores](uint32_t a, uint32_t b) {
                       return scores[a] > scores[b];
                     });
  }
}

bool DropOrder::next(std::vector<uint32_t>& positions) {
  const auto n = static_cast<uint32_t>(by_rank_.size());
  if (drop_ > n) return false;
  if (!started_) {
    started_ = true;
    ranks_.resize(drop_);
    std::iota(ranks_.begin(), ranks_.end(), 0u);
  } else {
    uint32_t i = drop_;
    while (i > 0 && ranks_[i - 1] == n - drop_ + (i - 1)) --i;
    if (i == 0) return false;
    ++ranks_[i - 1];
    for (uint32_t j = i; j < drop_; ++j) ranks_[j] = ranks_[j - 1] + 1;
  }
  positions.resize(drop_);
  for (uint32_t i = 0; i < drop_; ++i) positions[i] = by_rank_[ranks_[i]];
  std::sort(positions.begin(), positions.end());
  return true;
}

ProposedChain chain_lzh(RecoveryContext& context, uint32_t size,
                        ChainCluster first) {
  const DraftScope draft(context);
  uint32_t unproven = 0;
  try {
    unproven = Walk(context, size, first).run();
  } catch (const ChainFailure& failure) {
    ProposedChain failed = failed_chain(failure.reason);
    failed.messages = std::move(context.draft.messages());
    return failed;
  }
  ProposedChain chain = drafted_chain(context, first);
  chain.unproven = unproven;
  chain.proven = unproven == 0;
  chain.proof = chain.proven ? "every LZH member's CRC holds"
                             : "an LZH member's CRC does not hold";
  chain.messages = std::move(context.draft.messages());
  return chain;
}

}  // namespace zelk
