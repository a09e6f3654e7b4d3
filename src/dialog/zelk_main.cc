#include "dialog/zelk_main.h"

#include <string_view>

#include "console/fields.h"
#include "console/settings.h"
#include "console/streams.h"
#include "recover/copy_out.h"
#include "dialog/dialog_keys.h"
#include "dialog/exfat_run.h"
#include "dialog/help_texts.h"
#include "dialog/scan.h"
#include "dialog/tree_walk.h"
#include "dialog/volume_messages.h"
#include "dialog/lost_run.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void set_if_positive(int16_t& field, const char* text) {
  int16_t value = option_number(text);
  if (value > 0) field = value;
}

[[noreturn]] void end_run(DriveMap& drives, const Settings& settings,
                          int status = 0, bool flush = true) {
  // A script's listing holds records only: none is its "No match.".
  if (settings.match_count == 0 && listing_format() == ListingFormat::kText) {
    console << "No match.\n";
    if (listing_missed_entries_below()) {
      platform().error_message(
          "zelk: the directories below hold deleted entries; --recursive "
          "lists them\n");
    }
  }
  // A listing wrote nothing, so it has nothing to flush.
  if (flush) drives.flush_all();
  throw ProgramExit{status};
}

// --lost: listed with -q, else copied out; never recovered in place, since
// after a format the new volume's files may lie on the old ones' clusters.
[[noreturn]] void run_lost_folders(DriveMap& drives, Settings& settings,
                                   const char* argument, bool listing,
                                   const RunOptions& options) {
  CopyOut copy_out;
  copy_out.directory = options.copy_to;
  if (!listing && copy_out.directory.empty()) {
    platform().error_message("zelk: --lost recovers only with --copy-to\n");
    throw ProgramExit{1};
  }
  // The scan finds folders no path names, so a path or a name pattern
  // would be dropped without a word: the argument names a drive only.
  if (argument != nullptr) {
    const std::string_view given(argument);
    const bool drive_only =
        given.size() >= 2 && given[1] == ':' &&
        (given.size() == 2 || (given.size() == 3 && given[2] == '\\'));
    if (!drive_only) {
      platform().error_message(
          "zelk: --lost takes a drive only (such as A:), not a path or a name\n");
      throw ProgramExit{1};
    }
  }
  LostRun run;
  run.recursive = options.recursive;
  if (options.all_mode != 0) run.mode = options.all_mode;
  BatchTally tally;
  if (!listing) {
    prepare_copy_out(copy_out);
    run.copy_out = &copy_out;
  }
  // Listing, no folder was made: the guard has nothing to remove.
  const EmptyFolderGuard empty_folder_guard{copy_out};
  run_lost(drives, settings, argument, run, tally);
  if (listing) end_run(drives, settings, 0, false);
  console << "recovered " << tally.recovered << ", skipped " << tally.skipped
          << "\n";
  end_run(drives, settings, tally.skipped == 0 ? 0 : 4);
}

void run(DriveMap& drives, Settings& settings,
         const std::vector<std::string>& args, bool bad_command_line,
         const RunOptions& options) {
  if (platform().japanese_locale()) settings.japanese_console = 1;
  settings.short_names = options.short_names;
  set_listing_format(options.listing);
  forget_remembered_mode();

  size_t next = 0;
  // Once the command line is bad, the arguments after the options count as
  // absent, but the options themselves are still acted on.
  bool arguments_absent = bad_command_line;
  auto arguments_left = [&] { return !arguments_absent && next < args.size(); };

  while (next < args.size() && !args[next].empty() && args[next][0] == '-') {
    const std::string& option = args[next];
    ++next;
    switch (lower_ascii(option.size() >= 2 ? option[1] : '\0')) {
      case 'q':
        if (options.lost) {
          run_lost_folders(drives, settings,
                           arguments_left() ? args[next].c_str() : nullptr,
                           true, options);
        }
        if (const char* what = arguments_left() ? args[next].c_str() : "*.*";
            exfat_drive_of(drives, what) >= 0) {
          exfat_list(drives, settings, what, options.recursive);
        } else if (options.recursive) {
          list_tree(drives, settings, arguments_left() ? args[next].c_str() : "*.*");
        } else {
          list_deleted(drives, settings, arguments_left() ? args[next].c_str() : "*.*");
        }
        end_run(drives, settings, folders_not_entered() == 0 ? 0 : 4, false);
      case 'h':
        show_help_english();
      case 'j':
        show_help_japanese();
      case 't':
        set_if_positive(settings.tab_width, option.c_str() + 2);
        break;
      case 'l':
        set_if_positive(settings.screen_lines, option.c_str() + 2);
        break;
      case 'f':
        toggle(settings.ignore_file_size);
        break;
      default:
        arguments_absent = true;
        break;
    }
  }

  if (options.lost) {
    run_lost_folders(drives, settings,
                     arguments_left() ? args[next].c_str() : nullptr, false,
                     options);
  }
  if (!arguments_left()) {
    console << kBanner;
    show_usage();
    throw ProgramExit{1};
  }
  CopyOut copy_out;
  copy_out.directory = options.copy_to;
  const bool copying = !copy_out.directory.empty();
  const bool tree = options.recursive || options.all_mode != 0;
  if (copying) prepare_copy_out(copy_out);
  // Every end of the run unwinds through here.
  const EmptyFolderGuard empty_folder_guard{copy_out};
  if (!tree) {
    BatchTally unused;
    for (; next < args.size(); ++next) {
      if (exfat_drive_of(drives, args[next].c_str()) >= 0) {
        exfat_scan(drives, settings, args[next].c_str(), TreeOptions{}, unused,
                   copying ? &copy_out : nullptr);
        continue;
      }
      scan_argument(drives, settings, args[next].c_str(), copying ? &copy_out : nullptr);
    }
    end_run(drives, settings);
  }
  const TreeOptions walk{options.recursive, options.all_mode};
  BatchTally tally;
  // exFAT drives have a walk of their own; the FAT arguments walk together.
  std::vector<std::string> fat_arguments;
  for (; next < args.size(); ++next) {
    if (exfat_drive_of(drives, args[next].c_str()) >= 0) {
      exfat_scan(drives, settings, args[next].c_str(), walk, tally,
                 copying ? &copy_out : nullptr);
    } else {
      fat_arguments.push_back(args[next]);
    }
  }
  if (!fat_arguments.empty()) {
    scan_trees(drives, settings, fat_arguments, walk, tally,
               copying ? &copy_out : nullptr);
  }
  if (options.all_mode == 0) {
    end_run(drives, settings, folders_not_entered() == 0 ? 0 : 4);
  }
  console << "recovered " << tally.recovered << ", skipped " << tally.skipped
          << "\n";
  // Some matching entries could not be brought back: not an error, but
  // not the whole job either.
  end_run(drives, settings,
          tally.skipped == 0 && folders_not_entered() == 0 ? 0 : 4);
}

}  // namespace

bool listing_only(const std::vector<std::string>& args) {
  // The option loop of run: -h and -j end it before any listing.
  for (const std::string& option : args) {
    if (option.empty() || option[0] != '-') return false;
    const char key = lower_ascii(option.size() >= 2 ? option[1] : '\0');
    if (key == 'q') return true;
    if (key == 'h' || key == 'j') return false;
  }
  return false;
}

int16_t option_number(const char* text) {
  while (is_c_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value =
        static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  }
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

int run_zelk(DriveMap& drives, const std::vector<std::string>& args,
             bool bad_command_line, const RunOptions& options,
             Settings* settings_out) {
  Settings settings;
  int status = 0;
  try {
    run(drives, settings, args, bad_command_line, options);
  } catch (const VolumeFailure& failure) {
    tell_volume_failure(failure.volume);
    status = failure.status;
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  if (settings_out != nullptr) *settings_out = settings;
  return status;
}

}  // namespace zelk
