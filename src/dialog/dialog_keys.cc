/*
 * Supports the recovery dialog's questions with help on request, a mode remembered for later
 * entries, and a first look at the file's data. ask_with_help wraps ask_choice and handles the
 * help keys itself, so callers get back only keys from their own set. ask_mode_for_the_rest builds
 * on it but stores nothing: the caller must pass its answer to remember_mode. The remembered mode
 * is global, so it lasts until forget_remembered_mode clears it.
 */
#include "dialog/dialog_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/prompts.h"
#include "console/streams.h"
#include "dialog/chain_modes.h"
#include "dialog/first_cluster_kind.h"
#include "manual/photo_preview.h"

namespace zelk {

namespace {

char g_remembered_mode = 0;

// Enough of the cluster to judge what it holds.
constexpr uint32_t kKindBytes = 4096;

const char* fitting_mode(const char* id) {
  // Copied into a string so that == compares the characters and not two pointers. An id not listed
  // below gets the advice on the last line.
  const std::string kind = id;
  if (kind == "text") return "t (text) fits";
  if (kind == "shift-jis-text") return "j (Japanese text) fits";
  if (kind == "lzh") return "l (LZH) fits";
  if (kind == "binary") return "b (binary) or a (clusters in a row) fits";
  return "a (clusters in a row) fits; m (manual) where it breaks";
}

}  // namespace

const char kEntryHelp[] =
    "  y  recover this entry    n  leave it deleted    q  end the run "
    "(status 3)\n";
const char kFirstClusterHelp[] =
    "  y  the file begins at this cluster    n  look at the next one    "
    "q  end the run\n";
const char kOneClusterHelp[] =
    "  y  link the one cluster    n  leave the entry deleted    q  end the "
    "run\n";
std::string mode_help() {
  return chain_mode_key_help() +
         "  !  then a mode: that mode for all remaining entries, no question\n"
         "  n  leave the entry deleted    q  end the run\n";
}

char ask_with_help(const std::function<void()>& prompt, const char* set,
                   const char* help) {
  std::string keys = set;
  // These two keys are taken for help, so a set containing h would never see it returned.
  keys += "h?";
  for (;;) {
    prompt();
    const char key = ask_choice(keys.c_str());
    if (key != 'h' && key != '?') return key;
    console << help;
  }
}

char remembered_mode() { return g_remembered_mode; }
void remember_mode(char mode) { g_remembered_mode = mode; }
void forget_remembered_mode() { g_remembered_mode = 0; }

char ask_mode_for_the_rest() {
  // Built from the batch keys, so manual mode, which asks at each boundary, cannot be chosen for
  // all the remaining entries.
  const std::string keys = batch_mode_keys() + "n";
  const std::string help = mode_help();
  const char mode = ask_with_help(
      [] {
        highlight << ("all remaining entries with this mode (" +
                      chain_mode_prompt(true) + "/No)? >")
                         .c_str();
      },
      keys.c_str(), help.c_str());
  return mode == 'n' ? 0 : mode;
}

void name_first_cluster(const RecoveryContext& context, uint32_t size,
                        bool more_clusters) {
  if (context.current_buffer == nullptr || context.cluster_bytes == 0) return;
  // Bytes past the end of the file are left out of the judgement: a 700-byte file in a 2048-byte
  // cluster is judged on 700 bytes.
  const uint32_t n = std::min({size, context.cluster_bytes, kKindBytes});
  const ClusterKind kind = first_cluster_kind(context.current_buffer.get(), n);
  std::string line = "the first cluster holds ";
  line += kind.words;
  if (more_clusters) {
    line += "; mode ";
    line += fitting_mode(kind.id);
  }
  line += "\n";
  put_text_direct(line.c_str());
  // A photo: as much of the picture as its first cluster holds.
  show_photo_preview(settings_of(context),
                     {context.current_buffer.get(),
                      std::min(size, context.cluster_bytes)},
                     0);
}

}  // namespace zelk
