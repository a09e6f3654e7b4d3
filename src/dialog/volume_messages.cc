/*
 * Turns the volume layer's status records and chain reports into the text the user sees. A
 * VolumeStatus carries a problem code plus loosely typed fields, and the problem decides what
 * value, count and path mean. Three functions build strings from it without printing, and
 * tell_volume_failure sends them out in a fixed order, the main message to the console and the
 * notes to the platform's error output. Chain reports are printed directly, one by one, and some
 * of them continue the line that the one before left open.
 */
#include "dialog/volume_messages.h"

#include <cstdio>
#include <cstring>

#include "console/fields.h"
#include "console/streams.h"
#include "os/platform.h"

namespace zelk {

// The code indexes the table, so 4 gives the CRC text. kWriteProtected is tested first because the
// range check leaves out 0. Codes outside 1 to 15, and the empty slots 13 and 14, fall through to
// the numbered line.
std::string disk_error_text(int code) {
  static const char* const texts[] = {
      "Disk is write protected\n",
      "Drive does not exist\n",
      "Drive is not ready\n",
      "Internal error code 3\n",
      "CRC error occured\n",
      "Internal error code 5\n",
      "Seek error occured\n",
      "Media is wrong\n",
      "Sectors cannot be found\n",
      "Internal error code 9\n",
      "Error on writing\n",
      "Error on reading\n",
      "Internal error code 12\n",
      nullptr,
      nullptr,
      "Improper disk exchange\n",
  };
  if (code == kWriteProtected) return texts[0];
  if (code > 0 && code < 16 && texts[code] != nullptr) return texts[code];
  // With a 32-bit int the longest line just fits: 19 characters of text, 11 for the number, the
  // newline and the terminator make 32.
  char irregular[32];
  std::snprintf(irregular, sizeof irregular, "Irregal error code %d\n", code);
  return irregular;
}

std::string volume_message(const VolumeStatus& s) {
  const std::string cluster = std::to_string(s.cluster);
  const std::string value = std::to_string(s.value);
  switch (s.problem) {
    case VolumeProblem::kTransfer: {
      std::string text = disk_error_text(s.code);
      // The table's words alone leave a full disk and a failing one alike.
      if (s.system_error != 0 && !text.empty() && text.back() == '\n') {
        // The newline comes off so that the system's reason lands in parentheses on the same line,
        // and is then put back.
        text.pop_back();
        text += std::string(" (") + std::strerror(s.system_error) + ")\n";
      }
      // Cluster 0 means no cluster to name. No space is added before the number, so any spacing
      // has to come from the operation text.
      return std::string(s.operation) + (s.cluster != 0 ? cluster : "") +
             ": " + text;
    }
    case VolumeProblem::kNoDrive:
      return "drive not found.\n";
    case VolumeProblem::kClusterSize:
      return "zelk: clusters of " + value + " bytes are not supported\n";
    case VolumeProblem::kNoMemory:
      // The 32-bit count is shown as two 16-bit halves: 0x00012000 prints from 0x0001 and 0x2000.
      return std::string("zelk: Insufficient Memory.(farmalloc ") +
             hex_field(static_cast<uint16_t>(s.count >> 16), 4).str() + ":" +
             hex_field(static_cast<uint16_t>(s.count), 4).str() + " + " +
             hex_field(static_cast<uint16_t>(s.value), 4).str() + ")\n";
    case VolumeProblem::kDirectoryMemory:
      return "Error: no memory to read directory entries\n" +
             (s.value != 0 ? value : "");
    case VolumeProblem::kRootLoops:
      return "dir: the root directory's cluster chain loops\n";
    case VolumeProblem::kDirectoryOutside:
      return "dir: directory at cluster " + cluster + " lies outside the disk\n";
    case VolumeProblem::kTooManyEntries:
      return "dir: directory at cluster " + cluster + " has " + value +
             " entries, more than 65536\n";
    case VolumeProblem::kPathNotFound:
      return "dir: irregal path or filename " + s.path + "(" + value + "," +
             value + ")\n";
    case VolumeProblem::kPathTooLong:
      return "zelk: path too long\n";
    case VolumeProblem::kVolumeChanged:
      return "zelk: the volume changed while the entry was open; nothing "
             "written\n";
    case VolumeProblem::kChainMemory:
      return "zelk: Insufficient Memory.(malloc " +
             hex_field(static_cast<uint16_t>(s.value & 0xFFFF), 4).str() +
             ")\n";
    case VolumeProblem::kExfatDrive:
      // The remainder keeps the letter within the alphabet; a value of 2 gives C.
      return std::string("zelk: ") + static_cast<char>('A' + s.value % 26) +
             ": is an exFAT volume, not a FAT one\n";
  }
  // Reached only by a problem without a case above; the caller then prints nothing.
  return {};
}

// For kNoDrive a non-zero value selects the usage text; any other status gives an empty string,
// which the caller takes as no note.
std::string volume_note(const VolumeStatus& s) {
  if (s.problem == VolumeProblem::kNoDrive && s.value != 0) {
    return "Usage: zelk --image PATH [--image PATH]... [-options] <file "
           "name>...\n"
           "zelk: no drives: name a disk image or device with --image PATH\n";
  }
  return {};
}

std::string volume_error_note(const VolumeStatus& s) {
  // After the DOS text, which letters there are.
  if (s.problem == VolumeProblem::kNoDrive && !s.path.empty()) {
    return "zelk: the drives are " + s.path + "\n";
  }
  return {};
}

void tell_volume_failure(const VolumeStatus& s) {
  const std::string note = volume_note(s);
  if (!note.empty()) platform().error_message(note);
  console << volume_message(s).c_str();
  const std::string after = volume_error_note(s);
  if (!after.empty()) platform().error_message(after);
}

void print_chain_messages(const std::vector<ChainMessage>& messages) {
  for (const ChainMessage& m : messages) {
    // Written by length rather than as a C string, so a zero byte inside the name does not cut it
    // short.
    const auto member = [&m] {
      console << "member ";
      console.write_data(m.name.data(), m.name.size());
    };
    switch (m.what) {
      case ChainSaid::kSearchStopped:
        member();
        console << ": search stopped after " << m.count << " choices\n";
        break;
      case ChainSaid::kHeaderOnBorder:
        console << "LZH header is on the cluster border\n";
        break;
      case ChainSaid::kCrcMismatch:
        member();
        console << ": CRC does not match\n";
        break;
      // The line stays open here: each kGarbageMore adds a dot to it, and the newline that starts
      // kGarbageCollected ends it.
      case ChainSaid::kGarbageFound:
        console << "garbage cluster found.";
        break;
      case ChainSaid::kGarbageMore:
        console << ".";
        break;
      case ChainSaid::kGarbageCollected:
        // A dot for each 32nd cluster taken out, counting down to 0.
        console << "\ngarbage collection start.";
        // A count of 70 prints dots at 64, 32 and 0. A count of 0 skips the loop, so the unsigned
        // counter never wraps.
        for (uint32_t left = m.count; left != 0;) {
          --left;
          if (left % 32 == 0) console << ".";
        }
        console << "finished\n";
        break;
      case ChainSaid::kFormatLine:
        console << m.name.c_str() << "\n";
        break;
    }
  }
}

}  // namespace zelk
