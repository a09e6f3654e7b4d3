// The zelk executable: the platform's long options, the Linux platform over
// the --image drives, then the program; every end comes back here.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "main/help_texts.h"
#include "main/zelk_main.h"
#include "os/linux/linux_platform.h"
#include "os/linux/long_options.h"
#include "os/program_exit.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zelk::LongOptions options = zelk::extract_long_options(args);
  if (!options.error.empty()) {
    zelk::write_standard_error("zelk: " + options.error + "\n" +
                               zelk::kLinuxHelp);
    return 1;
  }
  if (options.help || options.version) {
    // --help wins when both options are given. A failed write, to a full disk for example, turns
    // the status into 1.
    int error = zelk::write_standard_output(options.help ? zelk::kLinuxHelp
                                                          : zelk::kVersionLine);
    if (error == 0) return 0;
    zelk::write_standard_error(zelk::output_error_text(error));
    return 1;
  }

  std::unique_ptr<zelk::LinuxPlatform> system;
  try {
    // No platform exists yet if this throws, so the status is returned as it is, without
    // end_status.
    system = std::make_unique<zelk::LinuxPlatform>(options.images);
  } catch (const zelk::ProgramExit& end) {
    return end.status;
  }

  int status = 0;
  {
    // The inner block ends the scope before end_status is called below, while system itself,
    // declared outside, is still alive.
    zelk::PlatformScope scope(*system);
    try {
      status = zelk::run_zelk(options.remaining, false);
    } catch (const zelk::ProgramExit& end) {
      status = end.status;
    } catch (const std::exception& failure) {
      // The platform is finished before the message is written, so keep this order.
      system->finish();
      system->error_message(std::string("zelk: ") + failure.what() + "\n");
      status = 1;
    }
  }
  return system->end_status(status);
}
