#pragma once
// Around the dialog's questions: h or ? shows what a prompt's keys do and
// asks it again; a mode taken with ! answers every remaining entry of the
// run the same way; the first look names what the first cluster holds.

#include <cstdint>
#include <functional>
#include <string>

#include "volume/drive_context.h"

namespace zelk {

// The prompt, then a key of set (h and ? show help, then the prompt again).
char ask_with_help(const std::function<void()>& prompt, const char* set,
                   const char* help);

// Help texts of the dialog's prompts.
extern const char kEntryHelp[];
extern const char kFirstClusterHelp[];
extern const char kOneClusterHelp[];
// The mode prompt's, from the table of modes.
std::string mode_help();

// The chaining mode chosen with "!" (0 when none): every later entry is
// taken (y), its proposed first character kept and its clusters chained
// this way without a question.
char remembered_mode();
void remember_mode(char mode);
// At the start of each run.
void forget_remembered_mode();
// "!" at the mode prompt: asks which mode; 0 when Esc-like keys decline.
char ask_mode_for_the_rest();

// To the screen after the first look: what the cluster holds and, when
// the file has more clusters, which mode fits it; for a photo, the picture
// as far as the cluster decodes.
void name_first_cluster(const RecoveryContext& context, uint32_t size,
                        bool more_clusters);

}  // namespace zelk
