#pragma once
// The texts of the volume code's failures, in one table: the volume code
// returns what failed (volume/volume_status.h), and the program's end is
// worded here, where run_zelk catches it. Also what the chaining modes say
// as they search (volume/proposed_chain.h).

#include <string>
#include <vector>

#include "volume/proposed_chain.h"
#include "volume/volume_status.h"

namespace zelk {

// The text for a transfer's error code, "Irregal error code N\n" for
// unlisted codes.
std::string disk_error_text(int code);
// The whole message of the failure, line end included.
std::string volume_message(const VolumeStatus& status);
// The line that goes to standard error before that message, or empty.
std::string volume_note(const VolumeStatus& status);
// What standard error adds after the message, line end included; empty
// when nothing.
std::string volume_error_note(const VolumeStatus& status);
// All of them, where the program's end is caught: the notes on standard
// error, the message on the console.
void tell_volume_failure(const VolumeStatus& status);

// A mode's messages on the console, in their order.
void print_chain_messages(const std::vector<ChainMessage>& messages);

}  // namespace zelk
