/*
 * Holds the table of chaining modes and derives from it the key sets, prompts and help text, so
 * these cannot disagree about which modes exist. A caller looks up a key with find_chain_mode and
 * passes the entry to run_chain_mode, which calls the mode's function and prints its messages. The
 * table has two orders: its own, used for the key strings, and prompt_place, used for the prompt
 * and the key help. The table is constant, so pointers and spans into it stay valid for the whole
 * run.
 */
#include "dialog/chain_modes.h"

#include <algorithm>
#include <vector>

#include "chain/chain_automatic.h"
#include "chain/chain_format.h"
#include "chain/chain_lzh.h"
#include "dialog/volume_messages.h"
#include "manual/manual_mode.h"

namespace zelk {

namespace {

// The table stores plain function pointers of type ProposeChain, which have no room for a key.
// Making the key a template argument gives each automatic mode its own function of that type, all
// ending in the same chain_automatic call.
template <char Key>
ProposedChain automatic(RecoveryContext& context, uint32_t size,
                        Cluster first) {
  return chain_automatic(context, size, first, Key);
}

// The Japanese lines are Shift-JIS (CP932) bytes; each one's text is in the
// comment above it. The line of mode A ends its gap with one ideographic
// space (81h 40h).
constexpr ChainMode kChainModes[] = {
    {'a', "Auto", 5, true,
     "- Automatic      Chain clusters sequentially with no thought.\n",
     // - A (全自動)     　使用されていないクラスタをただ順番に繋ぎます。
     "- A (\x91S\x8E\xA9\x93\xAE)     \x81@\x8Eg\x97p\x82\xB3\x82\xEA\x82"
     "\xC4\x82\xA2\x82\xC8\x82\xA2\x83N\x83\x89\x83X\x83^\x82\xF0\x82\xBD"
     "\x82\xBE\x8F\x87\x94\xD4\x82\xC9\x8Cq\x82\xAC\x82\xDC\x82\xB7\x81" "B"
     "\n",
     automatic<'a'>,
     "automatic: the free clusters in a row"},
    {'t', "Text", 0, true,
     ("- Text Auto      Chain clusters which contains only printable "
      "charactors.\n"),
     // - T (テキスト自動) ローマ字と記号のみで構成されているクラスタを仮定します。
     "- T (\x83" "e\x83L\x83X\x83g\x8E\xA9\x93\xAE) \x83\x8D\x81[\x83}\x8E"
     "\x9A\x82\xC6\x8BL\x8D\x86\x82\xCC\x82\xDD\x82\xC5\x8D\\\x90\xAC\x82"
     "\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9\x83N\x83\x89\x83X\x83^\x82\xF0"
     "\x89\xBC\x92\xE8\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
     automatic<'t'>,
     "text: free clusters that hold text, stepping over the others"},
    {'j', "Japanese", 1, true,
     "- Jananese Auto  Chain clusters which contains Kanji and Kana, too.\n",
     // - J (日本語自動)   表示可能な文章で構成されているクラスタを仮定します。
     "- J (\x93\xFA\x96{\x8C\xEA\x8E\xA9\x93\xAE)   \x95\\\x8E\xA6\x89\xC2"
     "\x94\\\x82\xC8\x95\xB6\x8F\xCD\x82\xC5\x8D\\\x90\xAC\x82\xB3\x82\xEA"
     "\x82\xC4\x82\xA2\x82\xE9\x83N\x83\x89\x83X\x83^\x82\xF0\x89\xBC\x92"
     "\xE8\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
     automatic<'j'>,
     "Japanese text: the same for Shift-JIS text"},
    {'b', "Binary", 2, true,
     "- Binary Auto    Chain clusters which contains UNPRINTABLE charactors.\n",
     // - B (バイナリ自動) 表示不可能なコードを含むクラスタを仮定します。
     "- B (\x83o\x83" "C\x83i\x83\x8A\x8E\xA9\x93\xAE) \x95\\\x8E\xA6\x95s"
     "\x89\xC2\x94\\\x82\xC8\x83R\x81[\x83h\x82\xF0\x8A\xDC\x82\xDE\x83N"
     "\x83\x89\x83X\x83^\x82\xF0\x89\xBC\x92\xE8\x82\xB5\x82\xDC\x82\xB7"
     "\x81" "B\n",
     automatic<'b'>,
     "binary: free clusters that hold no text"},
    {'l', "LZH", 3, true,
     "- LHarc Auto     Search LHarc headers to chain clusters.\n",
     // - L (lharc 自動)   lharc の圧縮ファイルを仮定して復元します。
     "- L (lharc \x8E\xA9\x93\xAE)   lharc \x82\xCC\x88\xB3\x8Fk\x83t\x83@"
     "\x83" "C\x83\x8B\x82\xF0\x89\xBC\x92\xE8\x82\xB5\x82\xC4\x95\x9C\x8C"
     "\xB3\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
     chain_lzh,
     "LZH: the clusters an LZH archive's members run through"},
    {'f', "Format", 4, true,
     "- Format Auto    Chain clusters that the file's format proves.\n",
     // - F (形式自動)     ファイル形式の構造を検証してクラスタを繋ぎます。
     "- F (\x8C`\x8E\xAE\x8E\xA9\x93\xAE)     \x83t\x83@\x83" "C\x83\x8B"
     "\x8C`\x8E\xAE\x82\xCC\x8D\\\x91\xA2\x82\xF0\x8C\x9F\x8F\xD8\x82\xB5\x82"
     "\xC4\x83N\x83\x89\x83X\x83^\x82\xF0\x8Cq\x82\xAC\x82\xDC\x82\xB7\x81" "B"
     "\n",
     chain_format,
     "format: the clusters the file's own format proves"},
    {'m', "Manual", 6, false,
     "- Manual         Print/Dump boundary of two clusters and inquire.\n",
     // - M (手動)         クラスタ境界を表示／ダンプして問い合わせてきます。
     "- M (\x8E\xE8\x93\xAE)         \x83N\x83\x89\x83X\x83^\x8B\xAB\x8A"
     "E\x82\xF0\x95\\\x8E\xA6\x81^\x83_\x83\x93\x83v\x82\xB5\x82\xC4\x96"
     "\xE2\x82\xA2\x8D\x87\x82\xED\x82\xB9\x82\xC4\x82\xAB\x82\xDC\x82\xB7"
     "\x81" "B\n",
     manual_mode,
     "manual: choose each boundary yourself, with a view of the clusters"},
};

}  // namespace

std::span<const ChainMode> chain_modes() { return kChainModes; }

const ChainMode* find_chain_mode(char key) {
  for (const ChainMode& mode : kChainModes) {
    // The comparison is exact, so an upper-case key finds nothing; the caller must lower it first.
    if (mode.key == key) return &mode;
  }
  return nullptr;
}

std::string chain_mode_keys() {
  std::string keys;
  for (const ChainMode& mode : kChainModes) keys += mode.key;
  return keys;
}

std::string batch_mode_keys() {
  std::string keys;
  for (const ChainMode& mode : kChainModes) {
    // Manual mode has batch set to false, so this gives "atjblf" where chain_mode_keys gives
    // "atjblfm".
    if (mode.batch) keys += mode.key;
  }
  return keys;
}

namespace {

// Sorts pointers, leaving the table in its own order. The places 0 to 6 put t, j, b, l, f, a and m
// in that sequence. std::sort does not keep equal elements in order, so a new mode needs a place
// of its own for the prompt to be predictable.
std::vector<const ChainMode*> in_prompt_order() {
  std::vector<const ChainMode*> ordered;
  for (const ChainMode& mode : kChainModes) ordered.push_back(&mode);
  std::sort(ordered.begin(), ordered.end(),
            [](const ChainMode* a, const ChainMode* b) {
              return a->prompt_place < b->prompt_place;
            });
  return ordered;
}

}  // namespace

std::string chain_mode_prompt(bool batch_only) {
  std::string prompt;
  for (const ChainMode* mode : in_prompt_order()) {
    if (batch_only && !mode->batch) continue;
    // Testing the text so far, not the position in the list, keeps a skipped mode from leaving a
    // stray slash. With batch_only the result ends in "Format/Auto".
    if (!prompt.empty()) prompt += '/';
    prompt += mode->prompt_word;
  }
  return prompt;
}

std::string chain_mode_key_help() {
  std::string help;
  for (const ChainMode* mode : in_prompt_order()) {
    // The std::string at the front makes each + a concatenation; adding the char key to a bare
    // literal would move a pointer instead.
    help += std::string("  ") + mode->key + "  " + mode->key_help + "\n";
  }
  return help;
}

ProposedChain run_chain_mode(const ChainMode& mode, RecoveryContext& context,
                             uint32_t size, Cluster first) {
  ProposedChain chain;
  try {
    // Messages reach the user by one of two routes. A mode that returns hands them over in its
    // chain; one that throws leaves no chain, so they are taken from the draft in the context.
    chain = mode.propose(context, size, first);
  } catch (...) {
    // The program ends inside the mode: what it said so far is told
    // before that end's message, as it would have been as the walk went.
    print_chain_messages(context.draft.messages());
    // Emptied once printed, so that the draft cannot yield the same messages a second time.
    context.draft.messages().clear();
    // A bare throw passes on the same exception object, so a ChainFailure keeps its type and
    // reason and the caller can still tell it from another ProgramExit.
    throw;
  }
  print_chain_messages(chain.messages);
  return chain;
}

}  // namespace zelk
