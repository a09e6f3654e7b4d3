// The zelk executable: the platform's long options, the Linux platform over
// the --image drives, then the program; every end comes back here.

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dialog/chain_modes.h"
#include "dialog/help_texts.h"
#include "dialog/zelk_main.h"
#include "app/linux_run.h"
#include "app/mount_run.h"
#include "os/linux/linux_files.h"
#include "os/linux/linux_platform.h"
#include "os/linux/long_options.h"
#include "os/program_exit.h"

// Checks the options, picks one of three jobs (revert, mount or the program itself) and turns each
// outcome into an exit status. Conflicting options are refused before an image is opened. A revert
// leaves early, because revert_image opens its image itself and needs no platform. The other two
// share one path: the options are translated, the platform opens the images, open_drives maps
// them, and a PlatformScope installs the platform around the job. Once the drives are mapped, the
// job's status goes through end_status, which has the last word on the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zelk::LongOptions options = zelk::extract_long_options(args, zelk::batch_mode_keys());
  if (!options.error.empty()) {
    zelk::write_standard_error("zelk: " + options.error + "\n" +
                               zelk::kLinuxHelp);
    return 1;
  }
  if (options.help || options.version) {
    // Help wins when both are asked for. A failed write, such as to a full disk, makes the exit
    // status 1.
    int error = zelk::write_standard_output(options.help ? zelk::kLinuxHelp
                                                          : zelk::kVersionLine);
    if (error == 0) return 0;
    zelk::write_standard_error(zelk::output_error_text(error));
    return 1;
  }

  if (!options.mount.empty()) {
    if (!options.remaining.empty() || !options.copy_to.empty() ||
        !options.undo_file.empty() || !options.revert.empty() ||
        options.all_mode != 0) {
      zelk::write_standard_error(
          "zelk: --mount shows the volume read-only and takes no option "
          "that recovers or writes\n");
      return 1;
    }
    if (options.images.size() != 1) {
      zelk::write_standard_error("zelk: --mount works on exactly one --image\n");
      return 1;
    }
    // The view is built from the live tree: lost folders would be missing
    // from it without a word.
    if (options.lost) {
      zelk::write_standard_error(
          "zelk: --mount does not show lost folders; list them with --lost -q\n");
      return 1;
    }
  }

  // An undo file is tied to the identity of a single image, so neither job can spread over
  // several.
  const bool one_image_only =
      !options.revert.empty() || !options.undo_file.empty();
  if (one_image_only && options.images.size() != 1) {
    zelk::write_standard_error(
        "zelk: --undo-file and --revert work on exactly one --image\n");
    return 1;
  }
  if (!options.revert.empty()) {
    if (!options.remaining.empty() || !options.copy_to.empty() ||
        !options.undo_file.empty() || options.all_mode != 0 ||
        options.recursive || options.lost) {
      zelk::write_standard_error(
          "zelk: --revert takes one --image and nothing else\n");
      return 1;
    }
    return zelk::revert_image(options.images.front(), options.revert);
  }

  zelk::ImageOptions image_options;
  // A mount reads as a copy-out does: opened read-only under the shared
  // lock, beside other copy-outs, and never beside an in-place run; a
  // listing writes nothing either.
  image_options.read_only = !options.copy_to.empty() || options.lost ||
                            !options.mount.empty() ||
                            zelk::listing_only(options.remaining);
  zelk::RunOptions run_options;
  run_options.copy_to = options.copy_to;
  std::string code_page_refusal;
  // 932 is accepted without loading a table. The digit test comes before atoi, which would read
  // \"12x\" as 12. An empty refusal text after a failure means the page is simply unknown.
  if (!options.codepage.empty() && options.codepage != "932" &&
      (options.codepage.find_first_not_of("0123456789") != std::string::npos ||
       !zelk::load_code_page(std::atoi(options.codepage.c_str()),
                             run_options.short_names, &code_page_refusal))) {
    zelk::write_standard_error(
        code_page_refusal.empty()
            ? "zelk: unknown code page " + options.codepage + "\n"
            : "zelk: " + code_page_refusal + "\n");
    return 1;
  }
  if (!options.format.empty() &&
      !zelk::parse_listing_format(options.format, run_options.listing)) {
    zelk::write_standard_error("zelk: option --format needs json, csv or text\n" +
                               std::string(zelk::kLinuxHelp));
    return 1;
  }
  // No value and \"auto\" both leave the default choice in place.
  if (options.color == "always") {
    image_options.colour = zelk::ColourChoice::kAlways;
  } else if (options.color == "never") {
    image_options.colour = zelk::ColourChoice::kNever;
  } else if (!options.color.empty() && options.color != "auto") {
    zelk::write_standard_error("zelk: option --color needs auto, always or never\n" +
                               std::string(zelk::kLinuxHelp));
    return 1;
  }
  run_options.recursive = options.recursive;
  run_options.all_mode = options.all_mode;
  run_options.lost = options.lost;
  // Both outlive the try block because the jobs below use them. Locals are destroyed in reverse
  // order, so the drives, which own the stores taken from the platform, go before it.
  std::unique_ptr<zelk::LinuxPlatform> system;
  zelk::DriveMap drives;
  try {
    system = std::make_unique<zelk::LinuxPlatform>(options.images,
                                                   image_options);
    drives = zelk::open_drives(*system, options.undo_file);
  } catch (const zelk::ProgramExit& end) {
    // The opening code has already printed its message, so only the status is passed on.
    return end.status;
  }

  if (!options.mount.empty()) {
    // mount_drive wraps whatever platform() returns, so the scope has to be in place before the
    // call.
    zelk::PlatformScope scope(*system);
    const int status = zelk::mount_drive(drives, options.mount,
                                         options.images.front(),
                                         &run_options.short_names);
    return system->end_status(status);
  }

  int status = 0;
  {
    zelk::PlatformScope scope(*system);
    try {
      status = zelk::run_zelk(drives, options.remaining, false, run_options);
    } catch (const zelk::ProgramExit& end) {
      // A ProgramExit is an ordinary end that carries its status and needs no message here, unlike
      // the exceptions below.
      status = end.status;
    } catch (const std::exception& failure) {
      system->finish();
      system->error_message(std::string("zelk: ") + failure.what() + "\n");
      status = 1;
    }
  }
  return system->end_status(status);
}
