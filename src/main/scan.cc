/*
 * Walks one directory for deleted entries that can still be recovered. list_deleted prints them;
 * scan_argument offers those that match the argument's short or long name. Each offer goes through
 * offer_entry, which takes a snapshot, runs the dialog, and then either rolls back or writes the
 * result, into the volume or, with a CopyOut, into a host folder. The FAT image and the directory
 * list in memory are shared by these steps, so what one accepted entry claims is in use for the
 * next.
 */
#include "main/scan.h"

#include <cstring>
#include <optional>

#include "console/format_ring.h"
#include "console/settings.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "disk/long_name.h"
#include "disk/paths.h"
#include "main/arguments.h"
#include "main/copy_out.h"
#include "main/recovery_dialog.h"
#include "main/write_back.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

uint8_t upper_ascii(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool end_of_used_entries(const DirectoryList& list, uint32_t i) {
  // An empty formatted name marks a slot never used, and FAT directories hold no entries past the
  // first such slot, so the loops stop there.
  return format_entry_name(list, i)[0] == '\0';
}

}  // namespace

bool long_name_matches(const DirectoryList& list, uint32_t i,
                       const std::u16string& pattern) {
  // Without a long-name pattern an argument can match by short name only.
  if (pattern.empty()) return false;
  std::optional<DeletedLongName> name = deleted_long_name(list, i);
  return name && wildcard_match(pattern, name->text);
}

void refuse_read_only_drive(int drive) {
  std::string image;
  std::string reason;
  if (platform().drive_writable(drive, image, reason)) return;
  console << "zelk: " << image.c_str() << " cannot be written ("
          << reason.c_str()
          << "); use --copy-to=DIR to recover the files into the folder DIR "
             "without writing to it\n";
  throw ProgramExit{1};
}

bool entry_is_recoverable(const DriveContext& context,
                          const DirectoryList& list, uint32_t i) {
  if (entry_bytes(list, i)[kEntryName] != kDeletedMark) return false;
  // Long-name slots and volume labels own no clusters, whatever their
  // cluster field holds.
  if (is_long_name_slot(list, i)) return false;
  if ((entry_attribute(list, i) & kAttributeVolume) != 0) return false;
  // cluster_is_free refuses an empty file's cluster 0, the damaged entry's
  // cluster 1 or one in the FAT's slack, and a cluster of the loaded
  // directory, which is in use whatever its FAT entry says.
  if (first_cluster_uncertain(context, list, i)) {
    // One free candidate is enough to offer the entry; which candidate is right is not settled
    // here.
    for (Cluster c : first_cluster_candidates(context, list, i)) {
      if (cluster_is_free(context, c)) return true;
    }
    return false;
  }
  return cluster_is_free(context, entry_first_cluster(list, i));
}

void list_deleted(const char* argument) {
  const ArgumentForms forms = argument_forms(argument);
  PathSpec path;
  parse_path(path, forms.short_form.c_str());
  DriveContext context;
  open_drive(context, path.drive);
  DirectoryList list;
  // Has to come before the recoverable test, which counts the loaded directory's own clusters as
  // in use.
  load_directory(list, context, path.directory, forms.long_directories);
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (end_of_used_entries(list, i)) break;
    if (!entry_is_recoverable(context, list, i)) continue;
    print_entry_line(context, list, i);
    console << "\n";
    ++settings.match_count;
  }
  free_directory(list);
  close_drive(context);
}

void scan_argument(const char* argument, CopyOut* copy_out) {
  const ArgumentForms forms = argument_forms(argument);
  PathSpec path;
  parse_path(path, forms.short_form.c_str());
  RecoveryContext context;
  open_drive_with_buffers(context, path.drive);
  // Checked before any question is asked, so that nobody answers a dialog whose result could not
  // be written.
  if (copy_out == nullptr) refuse_read_only_drive(context.drive);
  DirectoryList list;
  load_directory(list, context, path.directory, forms.long_directories);
  // The volume is not written in copy mode, so its FAT still shows the clusters of files copied
  // earlier as free; without this they could be offered again.
  if (copy_out != nullptr) claim_again(*copy_out, context);
  // The pattern's first character is proposed for the lost one: "report.txt" proposes R. For
  // "*.TXT" the proposal is *, which cannot begin a name, so the dialog asks.
  uint8_t proposed = upper_ascii(static_cast<uint8_t>(path.file_name[0]));
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (end_of_used_entries(list, i)) break;
    if (!entry_is_recoverable(context, list, i)) continue;
    if (!match_name(list, path.file_name, i) &&
        !long_name_matches(list, i, forms.long_name)) {
      continue;
    }
    ++settings.match_count;
    offer_entry(context, list, i, proposed, copy_out);
  }
  free_directory(list);
  close_drive(context);
}

bool offer_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                 uint8_t proposed, CopyOut* copy_out) {
  // Taken before the dialog, which changes FAT entries, the name's first byte and sometimes the
  // size in memory.
  OfferSnapshot snapshot = take_offer_snapshot(context, list, i);
  // Read before the dialog restores the slots.
  const std::optional<DeletedLongName> long_name = deleted_long_name(list, i);
  // A quit throws ProgramExit past this test, so neither the rollback nor a write follows it.
  if (recover_entry(context, list, i, proposed) != 1) {
    restore_offer(context, list, snapshot);
    // The claims of earlier copies go back in after the rollback, so that it cannot free their
    // clusters.
    if (copy_out != nullptr) claim_again(*copy_out, context);
    return false;
  }
  if (copy_out != nullptr) {
    const std::string written = copy_out_entry(
        *copy_out, context, list, i,
        long_name ? utf16_to_utf8(long_name->text) : std::string());
    remember_live_name(list, i);
    remember_live_long_name(list, i);
    console << "done. copied to ";
    // A long name is UTF-8; a short name is Shift-JIS, as on the disk.
    if (long_name) {
      console.write_utf8_data(written);
    } else {
      console << written.c_str();
    }
    console << "\n";
  } else {
    write_recovered_entry(context, list, snapshot);
    remember_live_name(list, i);
    remember_live_long_name(list, i);
    console << "done.\n";
  }
  return true;
}

// Ends without a newline: list_deleted adds one, while the dialog puts its question on the same
// line.
void print_entry_line(const DriveContext& context, const DirectoryList& list,
                      uint32_t i) {
  char name[13];
  // Room for 8 + 1 + 3 characters and the terminator, which strncpy leaves out when the source
  // fills the 12. Working on a copy lets the deleted mark become "?" without touching the entry.
  std::strncpy(name, format_entry_name(list, i), sizeof name - 1);
  name[sizeof name - 1] = '\0';
  if (static_cast<uint8_t>(name[0]) == kDeletedMark) name[0] = '?';
  // Another code page's characters are shown as what they are on a UTF-8
  // locale; elsewhere the bytes go as they lie, as the ones of code page 932.
  if (settings.short_names.single_byte() && platform().utf8_locale()) {
    console.write_long_name(
        code_page_to_utf16(settings.short_names, text_field(name, 12)));
  } else {
    console.write_data(text_field(name, 12));
  }
  console << "  ";

  static const struct {
    uint8_t bit;
    const char* letter;
  } kAttributeLetters[] = {{0x20, "a"}, {0x10, "d"}, {0x08, "v"},
                           {0x04, "s"}, {0x02, "h"}, {0x01, "o"}};
  uint8_t attribute = entry_attribute(list, i);
  for (const auto& a : kAttributeLetters) {
    // Each attribute keeps its column: 21h prints as "a----o".
    console << ((attribute & a.bit) != 0 ? a.letter : "-");
  }

  uint16_t date = entry_date(list, i);
  uint16_t time = entry_time(list, i);
  console << number_field(entry_size(list, i), 10) << "  "
          << zero_field(static_cast<uint16_t>((date >> 9) + 80), 2) << "/"
          << zero_field((date >> 5) & 0x0F, 2) << "/"
          << zero_field(date & 0x1F, 2) << "  " << zero_field(time >> 11, 2)
          << ":" << zero_field((time >> 5) & 0x3F, 2) << ":"
          << zero_field(static_cast<uint16_t>((time & 0x1F) * 2), 2)
          << "  cluster:";
  const Cluster first = entry_first_cluster(list, i);
  if (first_cluster_uncertain(context, list, i)) {
    // Only the low word is known.
    console << "????" << hex_field(first, 4) << "H  ";
  } else {
    console << hex_field(first, cluster_digits(first)) << "H  ";
  }
  // The long name after the DOS columns, as mdir shows it.
  if (std::optional<DeletedLongName> long_name = deleted_long_name(list, i)) {
    console.write_long_name(long_name->text);
    console << "  ";
  }
}

}  // namespace zelk
