#pragma once
// A deleted folder in the dialog: its chain found from its clusters, its
// entries shown as its first look, the chain question, and the chain put
// into the FAT image. The restored folder keeps its size of 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_directory.h"
#include "os/code_page.h"
#include "volume/dir_entry.h"
#include "volume/directory.h"

namespace zelk {

// A name or a path as the lines and the screen show it: pieces of bytes
// (short names as the disk holds them, Shift-JIS, and the program's own
// ASCII) and pieces of long names, each written out by its own rule.
class ShownPath {
 public:
  ShownPath() = default;
  explicit ShownPath(std::string bytes) { append(std::move(bytes)); }
  ShownPath& append(std::string bytes);
  ShownPath& append_long_name(std::u16string name);
  ShownPath& append(const ShownPath& other);
  ShownPath operator+(const ShownPath& other) const {
    return ShownPath(*this).append(other);
  }
  ShownPath operator+(std::string bytes) const {
    return ShownPath(*this).append(std::move(bytes));
  }

  // To the console: bytes as disk data, long names as the listing's
  // long-name column shows them (UTF-8 on a UTF-8 locale, "?" for what
  // cannot be shown).
  void write_to_console() const;
  // For the screen, which takes bytes only: a long name's characters in
  // Shift-JIS where it has them on a UTF-8 locale (the screen shows them
  // in UTF-8), else "?" for each character outside ASCII.
  std::string screen_bytes() const;
  // In UTF-8, the bytes read in the short names' code page (the listing
  // for scripts).
  std::string utf8(const CodePage& page) const;
  // Appended to out in a few bytes, for names many of which wait (a byte
  // of kind and four of length a piece, its bytes or UTF-16 units, a 0 at
  // the end); unpacked from where it starts in what pack_into made.
  void pack_into(std::string& out) const;
  static ShownPath unpacked(std::string_view packed, size_t at);

 private:
  struct Piece {
    bool long_name = false;
    std::string bytes;
    std::u16string text;
  };
  std::vector<Piece> pieces_;
};

// The name entry i is shown under: its long name when it has one (live,
// restored or deleted), else its short name with "?" for a deleted entry's
// lost first byte. The one place that decides how an entry is named on the
// screen.
ShownPath shown_name(const DirectoryList& list, uint32_t i);

// The chain of deleted folder i of list (a parent directory); when the
// high word of its first cluster is lost, of the candidate whose "."
// names it.
FolderChain folder_chain_of(const DriveContext& context,
                            const DirectoryList& list, uint32_t i);
// The folder's entries on the screen, then how its chain ends when that
// loses entries; the chain found, empty when the folder is gone.
FolderChain show_folder_look(RecoveryContext& context,
                             const DirectoryList& list, uint32_t i);
// Why the chain ends, when that may have lost entries; empty otherwise.
std::string chain_end_note(const FolderChain& chain);
// "(Yes/Manual/No/Quit)": 1 when the chain (found or built in the manual
// mode) is in the FAT image, 0 when the folder is not to be restored.
int ask_folder_chain(RecoveryContext& context, const FolderChain& chain);
void link_folder_chain(DriveContext& context, const FolderChain& chain);

}  // namespace zelk
