#include "dialog/volume_messages.h"

#include <cstdio>

#include "console/fields.h"

namespace zelk {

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
  if (code >= 0 && code < 16 && texts[code] != nullptr) return texts[code];
  char irregular[32];
  std::snprintf(irregular, sizeof irregular, "Irregal error code %d\n", code);
  return irregular;
}

std::string volume_message(const VolumeStatus& s) {
  const std::string cluster = std::to_string(s.cluster);
  const std::string value = std::to_string(s.value);
  switch (s.problem) {
    case VolumeProblem::kTransfer:
      return std::string(s.operation) + (s.cluster != 0 ? cluster : "") +
             ": " + disk_error_text(s.code);
    case VolumeProblem::kNoDrive:
      return "drive not found.\n";
    case VolumeProblem::kClusterSize:
      return "zelk: clusters of " + value + " bytes are not supported\n";
    case VolumeProblem::kNoMemory:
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
    case VolumeProblem::kExfatDrive:
      return std::string("zelk: ") + static_cast<char>('A' + s.value % 26) +
             ": is an exFAT volume; --lost and --mount read FAT volumes "
             "only\n";
  }
  return {};
}

}  // namespace zelk
