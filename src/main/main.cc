// The zelk executable: the platform's long options, the Linux platform over
// the --image drives, then the program; every end comes back here.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "main/zelk_main.h"
#include "os/linux/linux_files.h"
#include "os/linux/linux_platform.h"
#include "os/linux/long_options.h"
#include "os/program_exit.h"

namespace {

constexpr char kLinuxUsage[] =
    "Usage: zelk --image PATH [--image PATH]... [-options] <file name>...\n"
    "Bring back deleted files of FAT12 and FAT16 volumes in disk images and\n"
    "on block devices.\n"
    "\n"
    "  --image PATH  a disk image file or block device to work on; repeat it\n"
    "                for more. A volume at the start of PATH is drive A: (the\n"
    "                next one B:); each FAT partition of an MBR disk takes the\n"
    "                next free letter from C:. PATH is opened for zelk alone:\n"
    "                a mounted device or an image another zelk uses is refused.\n"
    "  --copy-to=DIR recover into the folder DIR (made when missing) instead\n"
    "                of in place: the images are opened read-only and never\n"
    "                written; a name DIR holds already gets \" (1)\", \" (2)\"...\n"
    "                before its extension\n"
    "  --undo-file=FILE\n"
    "                save each sector of the one --image in the new file FILE\n"
    "                before it is first written (an existing FILE is refused)\n"
    "  --revert=FILE write the sectors saved in FILE back to the one --image\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "  --            end of the long options; what follows passes unchanged\n"
    "\n"
    "DOS-style options, given before the file names:\n"
    "  -q [PATH]     list the recoverable deleted entries of a directory\n"
    "  -h            show more help\n"
    "  -j            show more help in Japanese\n"
    "  -tN           tab width of the text view (default 4)\n"
    "  -lN           screen lines of the dump's pager (default 24)\n"
    "\n"
    "A file name may carry a drive, a directory and the wildcards ? and *;\n"
    "quote it for the shell, for example: zelk --image disk.img 'A:\\DOCS\\*.TXT'\n"
    "\n"
    "Exit status: 0 done; 1 bad command line or an error; 3 quit at the first\n"
    "prompt of an entry; 128 + N ended by signal N (130 for Ctrl-C).\n";

constexpr char kVersion[] = "zelk 1.31\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zelk::LongOptions options = zelk::extract_long_options(args);
  if (options.help || options.version) {
    return zelk::write_standard_output(options.help ? kLinuxUsage : kVersion)
               ? 0
               : 1;
  }

  const bool one_image_only =
      !options.revert.empty() || !options.undo_file.empty();
  if (one_image_only && options.images.size() != 1) {
    zelk::write_error_text(
        "zelk: --undo-file and --revert work on exactly one --image\n");
    return 1;
  }
  if (!options.revert.empty()) {
    if (!options.remaining.empty() || !options.copy_to.empty() ||
        !options.undo_file.empty() || options.bad) {
      zelk::write_error_text(
          "zelk: --revert takes one --image and nothing else\n");
      return 1;
    }
    return zelk::revert_image(options.images.front(), options.revert);
  }

  zelk::ImageOptions image_options;
  image_options.read_only = !options.copy_to.empty();
  image_options.undo_file = options.undo_file;
  zelk::RunOptions run_options;
  run_options.copy_to = options.copy_to;
  std::unique_ptr<zelk::LinuxPlatform> system;
  try {
    system = std::make_unique<zelk::LinuxPlatform>(options.images,
                                                   image_options);
  } catch (const zelk::ProgramExit& end) {
    return end.status;
  }

  int status = 0;
  {
    zelk::PlatformScope scope(*system);
    try {
      status = zelk::run_zelk(options.remaining, options.bad, run_options);
    } catch (const zelk::ProgramExit& end) {
      status = end.status;
    } catch (const std::exception& failure) {
      system->finish();
      system->error_message(std::string("zelk: ") + failure.what() + "\n");
      status = 1;
    }
  }
  system->finish();
  return status;
}
