#pragma once
// One argument's directory walked for recoverable deleted entries: listed
// (option -q) or offered to the recovery dialog and written back.

#include <cstdint>
#include <string>

#include "volume/directory.h"
#include "volume/paths.h"
#include "dialog/arguments.h"
#include "dialog/proof_lines.h"

namespace zelk {

bool entry_is_recoverable(const DriveContext& context,
                          const DirectoryList& list, uint32_t i);
void list_deleted(DriveMap& drives, Settings& settings, const char* argument);
struct CopyOut;
class CopyFolder;

// An argument resolved into its forms and its path.
struct OpenedArgument {
  ArgumentForms forms;
  PathSpec path;
};
// A listing found nothing but the directories below hold deleted entries.
bool listing_missed_entries_below();
// Resolves the argument, opens its drive into context with the run's
// settings and loads the directory it names into list.
OpenedArgument open_argument(DriveMap& drives, Settings& settings,
                             const char* argument, DriveContext& context,
                             DirectoryList& list);
// The same for a listing, where a last part that names a live directory
// (names_live_directory) opens that directory instead.
OpenedArgument open_listing_argument(DriveMap& drives, Settings& settings,
                                     const char* argument,
                                     DriveContext& context,
                                     DirectoryList& list);
// The same for a recovery: the drive must be writable unless the files are
// copied out, and the clusters copied-out files took stay taken.
OpenedArgument open_argument(DriveMap& drives, Settings& settings,
                             const char* argument, RecoveryContext& context,
                             DirectoryList& list, CopyOut* copy_out);
// With copy_out, accepted files go into its folder and nothing is written
// to the volume; without it, a volume that cannot be written ends the
// program before the first question.
void scan_argument(DriveMap& drives, Settings& settings, const char* argument,
                   CopyOut* copy_out = nullptr);
// Ends the program with a message when the drive cannot be written: better
// before the first question than after the last answer.
void refuse_read_only_drive(DriveMap& drives, int drive);
// The entry's deleted long name matches the pattern's long form.
bool long_name_matches(const DirectoryList& list, uint32_t i,
                       const std::u16string& pattern);
// Entry i through the dialog, then written back ("done.") or copied out
// (into folder, DIR when null; copied_to gets the path), or taken back from
// memory; true when it was restored. proposed is the first character the
// name pattern gives; rivals as recover_entry takes them.
bool offer_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                 uint8_t proposed, CopyOut* copy_out = nullptr,
                 CopyFolder* folder = nullptr,
                 std::string* copied_to = nullptr,
                 const FirstClusterIndex* rivals = nullptr);
// The entry's one-line description, no line end.
void print_entry_line(const DriveContext& context, const DirectoryList& list,
                      uint32_t i);

}  // namespace zelk
