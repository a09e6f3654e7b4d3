/*
 * Turns a Fault into text for people. The kind of error picks a fixed phrase, and the message puts
 * that phrase between the exFAT prefix and the byte offset. No state is kept and the volume is not
 * read, so the calls need no order.
 */
#include "exfat/fault.h"

namespace zelk::exfat {

// Returns string literals, so the pointer stays valid for the whole run and the caller frees
// nothing.
const char* describe(Error error) {
  // There is no default case, so a compiler that checks enum switches can point out an enumerator
  // added without a phrase.
  switch (error) {
    case Error::None: return "no error";
    case Error::ReadFailed: return "cannot be read";
    case Error::TooSmall: return "volume too small";
    case Error::NotExfat: return "no EXFAT signature";
    case Error::BadBootSignature: return "boot sector lacks 55AAh";
    case Error::BadSectorShift: return "bytes per sector shift outside 9..12";
    case Error::BadClusterShift: return "clusters larger than 32 MB";
    case Error::BadFatCount: return "number of FATs not 1 or 2";
    case Error::BadFatOffset: return "FAT offset out of range";
    case Error::BadFatLength: return "FAT too short for the clusters";
    case Error::BadHeapOffset: return "cluster heap offset out of range";
    case Error::BadClusterCount: return "cluster count does not fit the volume";
    case Error::BadVolumeLength: return "volume length out of range";
    case Error::BadRootCluster: return "root directory cluster out of range";
    case Error::BadVolumeFlags: return "active FAT 1 with one FAT";
    case Error::BadPercentInUse: return "percent in use above 100";
    case Error::BadBootChecksum: return "boot region checksum mismatch";
    case Error::NoBitmap: return "no allocation bitmap in the root";
    case Error::BitmapTooShort: return "allocation bitmap shorter than the volume";
    case Error::NoUpcaseTable: return "no up-case table in the root";
    case Error::BadUpcaseChecksum: return "up-case table checksum mismatch";
    case Error::BadUpcaseTable: return "malformed up-case table";
    case Error::ChainLoop: return "cluster chain loops";
    case Error::ClusterOutOfRange: return "cluster out of range";
    case Error::ChainTooShort: return "cluster chain shorter than its length";
    case Error::DirectoryTooLarge: return "directory larger than 256 MB";
    case Error::BadSecondaryCount: return "entry set with too few secondary entries";
    case Error::SetCut: return "entry set cut short";
    case Error::NameTooLong: return "name longer than 255 characters";
    case Error::BadNameLength: return "name length does not match its entries";
    case Error::BadSetChecksum: return "entry set checksum mismatch";
    case Error::BadNameHash: return "name hash mismatch";
    case Error::BadLengths: return "valid data length above data length";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown error";
}

// The offset is in decimal: Fault{Error::SetCut, 4096} gives "exFAT: entry set cut short at byte
// 4096". A default Fault is not singled out and reads "no error at byte 0".
std::string message(const Fault& fault) {
  return std::string("exFAT: ") + describe(fault.error) + " at byte " +
         std::to_string(fault.where);
}

}  // namespace zelk::exfat
