#pragma once
// The texts of the volume code's failures, in one table: the volume code
// returns what failed (volume/volume_status.h), and the program's end is
// worded here, where run_zelk catches it.

#include <string>

#include "volume/volume_status.h"

namespace zelk {

// The text for a transfer's error code, "Irregal error code N\n" for
// unlisted codes.
std::string disk_error_text(int code);
// The whole message of the failure, line end included.
std::string volume_message(const VolumeStatus& status);
// What standard error adds after the message, line end included; empty
// when nothing.
std::string volume_error_note(const VolumeStatus& status);

}  // namespace zelk
