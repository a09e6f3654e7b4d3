#include "dialog/recovery_dialog.h"

#include <cstring>
#include <optional>
#include <string>

#include "chain/classify.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "recover/chain_transaction.h"
#include "volume/dir_entry.h"
#include "volume/long_name.h"
#include "volume/short_entry.h"
#include "dialog/chain_modes.h"
#include "dialog/dialog_keys.h"
#include "dialog/first_letter_guess.h"
#include "dialog/folder_dialog.h"
#include "dialog/proof_lines.h"
#include "dialog/scan.h"
#include "manual/boundary_view.h"
#include "os/byte_order.h"
#include "os/program_exit.h"
#include "os/shift_jis.h"

namespace zelk {

namespace {

// Copied out, a file goes into DIR, where clashes are numbered: a name on
// the volume stops nothing.
bool g_names_free_of_the_volume = false;

bool name_taken(DirectoryList& list, uint32_t i, uint8_t first) {
  return !g_names_free_of_the_volume && short_name_taken(list, i, first);
}

}  // namespace

void set_names_free_of_the_volume(bool free) {
  g_names_free_of_the_volume = free;
}

// Control codes, the space and the separators would make the entry
// unreadable or invisible.
bool may_begin_name(uint8_t c) {
  return c > 0x20 && c < 0x7F &&
         std::strchr("\"'/\\?*|<>.:+,;=[]", c) == nullptr;
}

namespace {

// The name the entry would have with this first byte, as the listing shows
// it.
std::string name_with_first(const DirectoryList& list, uint32_t i,
                            uint8_t first) {
  std::string name = format_entry_name(list, i);
  if (!name.empty()) name[0] = static_cast<char>(first);
  return name;
}

void say_name_taken(DirectoryList& list, uint32_t i, uint8_t first) {
  console << name_with_first(list, i, first).c_str()
          << ": a file of this name exists\n";
}

}  // namespace

// The slots come back only with the short name their checksum was made
// of, and only under a name no live file of the directory has.
void restore_long_name(DirectoryList& list, uint32_t i,
                       const DeletedLongName& name, uint8_t first) {
  if (first != name.first_byte) {
    console << "zelk: the long name stays deleted: it belongs to "
            << name_with_first(list, i, name.first_byte).c_str() << "\n";
  } else if (long_name_taken(list, name.text)) {
    console.write_long_name(name.text);
    console << ": a file of this name exists; only the short name is "
               "restored\n";
  } else {
    restore_long_name_slots(list, name);
  }
}

namespace {

// q after the entry was taken: the run ends, and says what became of it.
[[noreturn]] void quit_at_a_cluster_prompt() {
  console << "quit: this entry stays deleted; the ones before it are "
             "written\n";
  throw ProgramExit{0};
}

// Offers each free cluster the file may begin at with its first look,
// until one is taken; false when none is.
bool choose_first_cluster(RecoveryContext& context, DirectoryList& list,
                          uint32_t i, uint32_t size) {
  // The best proven first: the file's own format at a cluster says most.
  for (const RankedCluster& ranked : ranked_first_clusters(context, list, i)) {
    const Cluster c = ranked.cluster;
    read_and_classify(context, c, size);
    show_cluster_head(context, size);
    name_first_cluster(context, size, false);
    const char key = ask_with_help(
        [&] {
          highlight << "--" << hex_field(c, cluster_digits(c))
                    << "H, the file's first cluster (Yes/No/Quit)? >";
        },
        "ynq", kFirstClusterHelp);
    switch (key) {
      case 'y':
        set_entry_first_cluster(list, i, c);
        return true;
      case 'q':
        quit_at_a_cluster_prompt();
      default:
        break;
    }
  }
  console << "no other cluster may begin the file\n";
  return false;
}

}  // namespace

uint8_t ask_first_character(DirectoryList& list, uint32_t i,
                            uint8_t default_first) {
  if (default_first != 0) {
    console << "the names beside it begin with "
            << std::string(1, static_cast<char>(default_first))
            << ": Enter takes it\n";
  }
  highlight << "input first charactor >";
  uint8_t result = 0;
  for (;;) {
    uint8_t key = upper_ascii(read_key());
    if ((key == '\r' || key == '\n') && default_first != 0) {
      put_char_direct(default_first);
      result = default_first;
      break;
    }
    // "?" begins no name: it asks what to type (a letter is a name's).
    if (key == '?') {
      console << "\n  the first character of the name, which the deleted "
                 "entry lost (a Shift-JIS one too)\n";
      highlight << "input first charactor >";
      continue;
    }
    // A second byte that is a trail byte only (5Ch, say) needs a lead byte.
    if (!first_byte_fits(list, i, key) && !is_sjis_lead_byte(key)) continue;
    const bool single = key < 0x80 && may_begin_name(key);
    if (!single && !(is_sjis_lead_byte(key) && key_waiting())) continue;
    // The trail byte is only shown: the entry keeps its own second byte.
    const uint8_t trail = single ? 0 : read_key();
    if (name_taken(list, i, key)) {
      console << "\n";
      say_name_taken(list, i, key);
      highlight << "input first charactor >";
      continue;
    }
    put_char_direct(key);
    if (!single) put_char_direct(trail);
    result = key;
    break;
  }
  console << "\n";
  return result;
}

int recover_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                  uint8_t first_character, const FirstClusterIndex* rivals) {
  const DirEntry entry = parse_entry(context, list, i);
  const std::optional<DeletedLongName> long_name = deleted_long_name(list, i);
  context.directory = &list;
  print_entry_line(context, list, i);
  // Another deleted file wrote over this one's first cluster: what is there
  // is not this file's.
  if (!entry.folder && !first_cluster_uncertain(context, list, i) &&
      first_cluster_owner(context, list, i, entry.first_cluster, rivals) >= 0) {
    console << "zelk: its first cluster holds another file's data; "
               "not restored\n";
    return 0;
  }
  // After "!": taken like the entries before, without a question.
  const char same_mode = remembered_mode();
  const char answer =
      same_mode != 0
          ? (console << "\n", 'y')
          : ask_with_help([] { highlight << "(y/n/q)? >"; }, "ynq", kEntryHelp);
  switch (answer) {
    case 'n':
      return 0;
    case 'q':
      throw ProgramExit{3};
    default:
      break;
  }

  const uint32_t size = entry.size;
  Cluster first = entry.first_cluster;
  const uint32_t n = file_cluster_count(context, size);

  // A damaged name would become a live entry that no system can open.
  if (!short_name_tail_is_valid(list, i)) {
    console << "zelk: the name holds bytes that no file name may hold; "
               "not restored\n";
    return 0;
  }

  // An empty file owns no cluster, whatever its cluster field still says.
  const bool folder = entry.folder;
  const bool empty_file = size == 0 && !folder;
  if (!empty_file && !folder && first_cluster_uncertain(context, list, i)) {
    if (!choose_first_cluster(context, list, i, size)) return 0;
    first = entry_first_cluster(list, i);
    read_and_classify(context, first, size);
    say_format_seen(context, size);
  } else if (!empty_file && !folder) {
    read_and_classify(context, first, size);
    show_cluster_head(context, size);
    name_first_cluster(context, size,
                       n > 1 || settings_of(context).ignore_file_size != 0);
    say_format_seen(context, size);
  }
  FolderChain folder_chain;
  if (folder) {
    folder_chain = show_folder_look(context, list, i);
    if (folder_chain.clusters.empty()) {
      console << "zelk: the folder's first cluster holds no directory; "
                 "not restored\n";
      return 0;
    }
    first = folder_chain.clusters.front();
    set_entry_first_cluster(list, i, first);
  }

  // A proposal that cannot begin a name (a wildcard, or a separator the
  // pattern happened to start with), or that makes the name of a file the
  // directory holds, is asked for instead.
  // Slots that fit give the first byte: nothing to ask.
  if (long_name) {
    first_character = long_name->first_byte;
    if (name_taken(list, i, first_character)) {
      say_name_taken(list, i, first_character);
      first_character = ask_first_character(list, i);
    }
  } else if ((first_character < 0x80 && !may_begin_name(first_character)) ||
             !first_byte_fits(list, i, first_character)) {
    // The pattern gives none: the names beside it may.
    uint8_t guessed = guess_first_letter(list, i);
    if (guessed != 0 && (!first_byte_fits(list, i, guessed) ||
                         name_taken(list, i, guessed))) {
      guessed = 0;
    }
    first_character = same_mode != 0 && guessed != 0
                          ? guessed
                          : ask_first_character(list, i, guessed);
  } else if (name_taken(list, i, first_character)) {
    say_name_taken(list, i, first_character);
    first_character = ask_first_character(list, i);
  }

  if (folder) {
    if (ask_folder_chain(context, folder_chain) == 0) return 0;
  } else if (empty_file) {
    console << "an empty file: no cluster is linked\n";
    set_entry_first_cluster(list, i, 0);
  } else if (n == 1 && settings_of(context).ignore_file_size == 0) {
    const char key =
        same_mode != 0
            ? 'y'
            : ask_with_help(
                  [&] {
                    highlight << "--" << hex_field(first, cluster_digits(first))
                              << "H, 1st of 1 cluster (Yes/No/Quit)? >";
                  },
                  "ynq", kOneClusterHelp);
    switch (key) {
      case 'n':
        return 0;
      case 'q':
        quit_at_a_cluster_prompt();
      default:
        apply_chain(context, single_cluster_chain(first));
        break;
    }
  } else {
    char mode = same_mode;
    if (mode != 0) {
      console << "--" << hex_field(first, cluster_digits(first)) << "H, 1st of "
              << number_field(n, 0) << " clusters: mode " << std::string(1, mode)
              << ", as for the entries before\n";
    }
    const std::string keys = chain_mode_keys() + "nq!";
    const std::string help = mode_help();
    while (mode == 0) {
      mode = ask_with_help(
          [&] {
            highlight << "--" << hex_field(first, cluster_digits(first))
                      << "H, 1st of " << number_field(n, 0)
                      << (" clusters (" + chain_mode_prompt() + "/No/Quit)? >")
                             .c_str();
          },
          keys.c_str(), help.c_str());
      if (mode == '!') {
        mode = ask_mode_for_the_rest();
        remember_mode(mode);
      }
    }
    if (mode == 'n') return 0;
    if (mode == 'q') quit_at_a_cluster_prompt();
    const ProposedChain chain =
        run_chain_mode(*find_chain_mode(mode), context, size, first);
    if (chain.failure != nullptr) fatal_error(chain.failure);
    const std::string proof = proof_line(chain);
    if (!proof.empty()) console << proof << "\n";
    if (chain.chained_bytes != 0) {
      highlight << "\ncreate half unremoved file? (Yes/No)>";
      if (ask_choice("yn") == 'n') return 0;
      set_entry_size(list, i, chain.chained_bytes);
    }
    // A member named as unproven may hold a foreign cluster.
    if (chain.unproven != 0) {
      highlight << "keep the file? (Yes/No)>";
      if (ask_choice("yn") == 'n') return 0;
    }
    apply_chain(context, chain);
  }

  // While the entry is still deleted, so that its own short name is not
  // taken for another file's.
  if (long_name) restore_long_name(list, i, *long_name, first_character);
  undelete_entry(list, i, first_character);
  return 1;
}

}  // namespace zelk
