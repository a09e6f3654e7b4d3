#include "view/view_chain.h"

#include <algorithm>
#include <optional>

#include "chain/chain_automatic.h"
#include "chain/classify.h"
#include "chain/lzh_header.h"
#include "console/prompts.h"
#include "dialog/chain_modes.h"
#include "formats/format_check.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// A step of the list: a chain and its proof, or nothing when the step does
// not apply to this file. current_buffer holds the first cluster and
// current_class its class when a step is asked.
using ViewStep = std::optional<ChainProposal> (*)(RecoveryContext& context,
                                                  uint32_t size, Cluster first);

ProposedChain run_mode(RecoveryContext& context, char key, uint32_t size,
                       Cluster first) {
  const ChainMode* mode = find_chain_mode(key);
  if (mode == nullptr) return failed_chain("no such mode");
  try {
    // What the mode said as it searched goes where a mount's messages go.
    return run_chain_mode(*mode, context, size, first);
  } catch (const ChainFailure& failure) {
    return failed_chain(failure.reason);
  }
}

std::optional<ChainProposal> one_cluster(RecoveryContext& context,
                                         uint32_t size, Cluster first) {
  if (file_cluster_count(context, size) > 1) return std::nullopt;
  return ChainProposal{{first}, "one cluster"};
}

// An archive proven member by member beats any guess from the layout.
std::optional<ChainProposal> lzh_archive(RecoveryContext& context,
                                         uint32_t size, Cluster first) {
  const uint8_t* head = context.current_buffer.get();
  if (context.cluster_bytes < kLzhHeaderPrefix ||
      !lzh_method_mark_matches(head + kLzhMethod, 3)) {
    return std::nullopt;
  }
  ProposedChain chain = run_mode(context, 'l', size, first);
  if (!chain.proposed()) return std::nullopt;
  std::string proof =
      chain.unproven == 0
          ? "LZH members' CRCs hold"
          : "not proven: the CRCs of " + std::to_string(chain.unproven) +
                " LZH members do not hold";
  return ChainProposal{std::move(chain.clusters), std::move(proof)};
}

// A file whose format proves its chain (a photo decoded to its end, an
// archive's CRCs) needs no guess from the layout.
std::optional<ChainProposal> by_format(RecoveryContext& context, uint32_t size,
                                       Cluster first) {
  // Without a signature the mode chains by content class, which never
  // proves: asking it would read and classify the whole file only to pass.
  const uint8_t* head = context.current_buffer.get();
  LzhHeader header;
  if (identify_format({head, std::min<size_t>(context.cluster_bytes, size)}) ==
          nullptr &&
      parse_lzh_header(head, context.cluster_bytes, header) !=
          LzhParse::kValid) {
    return std::nullopt;
  }
  ProposedChain chain = run_mode(context, 'f', size, first);
  if (!chain.proposed() || !chain.proven) return std::nullopt;
  return ChainProposal{std::move(chain.clusters), std::move(chain.proof)};
}

// FAT writes files front to back into the first free clusters: when the
// file's clusters after its first are all still free, that is its chain.
std::optional<ChainProposal> contiguous(RecoveryContext& context,
                                        uint32_t size, Cluster first) {
  const uint32_t n = file_cluster_count(context, size);
  if (uint64_t{first} + n - 1 > highest_cluster_number(context)) {
    return std::nullopt;
  }
  for (uint32_t k = 1; k < n; ++k) {
    if (!cluster_is_free(context, first + k)) return std::nullopt;
  }
  // Mode a takes the next free cluster each time: with all of these free
  // that is each one in turn, so its run (a draft link per cluster, the
  // most of a big file's first open) would give exactly this chain.
  std::vector<Cluster> clusters(n);
  for (uint32_t k = 0; k < n; ++k) clusters[k] = first + k;
  return ChainProposal{std::move(clusters), "contiguous"};
}

// The mode the dialog's first look suggests by the first cluster's class.
std::optional<ChainProposal> content_class(RecoveryContext& context,
                                           uint32_t size, Cluster first) {
  const ClassCode code = context.current_class;
  const char key = mode_accepts('t', code)   ? 't'
                   : mode_accepts('j', code) ? 'j'
                                             : 'b';
  ProposedChain chain = run_mode(context, key, size, first);
  if (!chain.proposed()) return std::nullopt;
  const char* proof = key == 't'   ? "text clusters"
                      : key == 'j' ? "Shift-JIS text clusters"
                                   : "not proven: the next free clusters "
                                     "that hold binary data";
  return ChainProposal{std::move(chain.clusters), proof};
}

// The last resort: whatever the next free clusters hold.
std::optional<ChainProposal> next_free(RecoveryContext& context, uint32_t size,
                                       Cluster first) {
  ProposedChain chain = run_mode(context, 'a', size, first);
  if (!chain.proposed()) return std::nullopt;
  return ChainProposal{std::move(chain.clusters),
                       "not proven: the next free clusters, whatever they "
                       "hold"};
}

// In the order they are tried: one cluster is its own chain, and an LZH
// archive keeps the words of its own step.
constexpr ViewStep kViewSteps[] = {one_cluster, lzh_archive, by_format,
                                   contiguous, content_class, next_free};

}  // namespace

ChainProposal propose_deleted_chain(RecoveryContext& context, Cluster first,
                                    uint32_t size) {
  if (first < 2 || first > highest_cluster_number(context)) {
    return {{}, "not proven: the first cluster lies outside the volume"};
  }
  try {
    read_and_classify(context, first, size);
  } catch (const ProgramExit&) {
    return {{}, "not proven: the first cluster cannot be read"};
  }
  for (ViewStep step : kViewSteps) {
    std::optional<ChainProposal> proposal;
    try {
      proposal = step(context, size, first);
    } catch (const ProgramExit&) {
      // A cluster or FAT sector a mode read failed: the next step may
      // need neither.
      continue;
    }
    if (proposal) return std::move(*proposal);
  }
  return {{first}, "not proven: the volume has too few free clusters"};
}

}  // namespace zelk
