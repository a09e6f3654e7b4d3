#pragma once
// The chaining modes, in one table that the dialog's key set and prompt,
// the batch (--all=MODE), its option check, the help screens and the fuzz
// driver all read. A new mode is its own file in chain/ (a function that
// reads clusters and returns a ProposedChain, writing nothing) and one line
// of kChainModes.

#include <cstdint>
#include <span>
#include <string>

#include "volume/drive_context.h"
#include "volume/proposed_chain.h"

namespace zelk {

// The caller has read the first cluster into current_buffer with its class.
using ProposeChain = ProposedChain (*)(RecoveryContext& context,
                                       uint32_t size, Cluster first);

struct ChainMode {
  char key;                // the dialog's key and --all=MODE, lower case
  const char* prompt_word;  // its word in the dialog's list of choices
  int prompt_place;         // where that word stands in the list
  bool batch;               // offered to --all (it reads no key)
  const char* help_english;  // its line of the -h screen
  const char* help_japanese;  // its line of the -j screen (Shift-JIS)
  ProposeChain propose;
  const char* key_help;  // what h says of its key at the dialog's prompt
};

// In the order of the help screens.
std::span<const ChainMode> chain_modes();
// The mode of this key (lower case), or null.
const ChainMode* find_chain_mode(char key);
// The keys of every mode, in table order.
std::string chain_mode_keys();
// The keys --all takes, in table order.
std::string batch_mode_keys();
// "Text/Japanese/Binary/LZH/Format/Auto/Manual": the dialog's list of modes
// (batch_only: of those --all takes).
std::string chain_mode_prompt(bool batch_only = false);
// "  t  text: ...\n" for every mode, in the prompt's order.
std::string chain_mode_key_help();

// Runs the mode and tells what it said as it searched: after it returns,
// or, when the program ends inside it, before that end's message.
ProposedChain run_chain_mode(const ChainMode& mode, RecoveryContext& context,
                             uint32_t size, Cluster first);

}  // namespace zelk
