#include "main/recovery_dialog.h"

#include <cstring>

#include "chain/chain_automatic.h"
#include "chain/chain_lzh.h"
#include "chain/classify.h"
#include "console/format_ring.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "main/scan.h"
#include "manual/boundary_view.h"
#include "manual/manual_mode.h"
#include "platform/program_exit.h"

namespace zelk {

namespace {

// The directory's escape for a name whose first byte really is E5h.
constexpr uint8_t kEscapedDeletedMark = 0x05;

bool is_lead_byte(uint8_t c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xF0);
}

// A single-byte character that may begin a short name. Control codes, the
// space and the separators would make the entry unreadable or invisible.
bool may_begin_name(uint8_t c) {
  return c > 0x20 && c < 0x7F &&
         std::strchr("\"'/\\?*|<>.:+,;=[]", c) == nullptr;
}

uint8_t upper_ascii(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace

uint8_t ask_first_character() {
  highlight << "input first charactor >";
  uint8_t result = 0;
  for (;;) {
    uint8_t key = upper_ascii(read_key());
    if (key < 0x80 && may_begin_name(key)) {
      put_char_direct(key);
      result = key;
      break;
    }
    if (is_lead_byte(key) && key_waiting()) {
      // The trail byte is only shown: the entry keeps its own second byte.
      put_char_direct(key);
      put_char_direct(read_key());
      result = key;
      break;
    }
  }
  console << "\n";
  return result;
}

int recover_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                  uint8_t first_character) {
  print_entry_line(list, i);
  highlight << "(y/n/q)? >";
  switch (ask_choice("ynq")) {
    case 'n':
      return 0;
    case 'q':
      throw ProgramExit{3};
    default:
      break;
  }

  uint32_t size = entry_size(list, i);
  uint16_t first = entry_first_cluster(list, i);
  uint32_t n = file_cluster_count(context, size);

  read_and_classify(context, first, size);
  show_cluster_head(context, size);

  // A proposal that cannot begin a name (a wildcard, or a separator the
  // pattern happened to start with) is asked for instead.
  if (first_character < 0x80 && !may_begin_name(first_character)) {
    first_character = ask_first_character();
  }

  if (n == 1 && settings.ignore_file_size == 0) {
    highlight << "--" << hex_field(first, 4)
              << "H, 1st of 1 cluster (Yes/No/Quit)? >";
    switch (ask_choice("ynq")) {
      case 'n':
        return 0;
      case 'q':
        throw ProgramExit{0};
      default:
        set_fat_entry(context, first, kEndOfChain);
        break;
    }
  } else {
    highlight << "--" << hex_field(first, 4) << "H, 1st of "
              << number_field(n, 0)
              << " clusters (Text/Japanese/Binary/LZH/Auto/Manual/No/Quit)? >";
    char mode = ask_choice("ltjbamnq");
    switch (mode) {
      case 'n':
        return 0;
      case 'q':
        throw ProgramExit{0};
      case 'm': {
        uint32_t chained = manual_mode(context, size, first);
        if (chained != 0) {
          highlight << "\ncreate half unremoved file? (Yes/No)>";
          if (ask_choice("yn") == 'n') return 0;
          set_entry_size(list, i, chained);
        }
        break;
      }
      case 'l':
        // A member named as unproven may hold a foreign cluster.
        if (chain_lzh(context, size, first).unproven != 0) {
          highlight << "keep the file? (Yes/No)>";
          if (ask_choice("yn") == 'n') return 0;
        }
        break;
      default:
        chain_automatic(context, size, first, mode);
        break;
    }
  }

  entry_bytes(list, i)[kEntryName] =
      first_character == kDeletedMark ? kEscapedDeletedMark : first_character;
  return 1;
}

}  // namespace zelk
