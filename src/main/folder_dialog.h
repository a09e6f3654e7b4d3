#pragma once
// A deleted folder in the dialog: its chain found from its clusters, its
// entries shown as its first look, the chain question, and the chain put
// into the FAT image. The restored folder keeps its size of 0.

#include <cstdint>
#include <string>

#include "chain/chain_directory.h"
#include "disk/directory.h"

namespace zelk {

// The name entry i is shown under, "?" for a deleted entry's lost first
// byte. The one place that decides how an entry is named on the screen.
std::string shown_name(const DirectoryList& list, uint32_t i);

bool is_folder_entry(const DirectoryList& list, uint32_t i);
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
