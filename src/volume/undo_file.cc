/*
 * Keeps a log of what image blocks held before a recovery wrote them, and puts those blocks back.
 * UndoStore sits in front of the real store and makes the log records durable before it passes a
 * write on. The first write of a block logs its old content with a CRC of the new content; a later
 * write logs only a new CRC. revert_from_undo parses the log, matches it to the image by its
 * identity, and writes only after its checks have passed.
 */
#include "volume/undo_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "exfat/boot_region.h"
#include "os/byte_order.h"
#include "os/number_ranges.h"
#include "volume/volume_probe.h"

namespace zelk {

namespace {

constexpr char kHeaderMark[8] = {'Z', 'E', 'L', 'K', 'U', 'N', 'D', 'O'};
constexpr char kRecordMark[4] = {'Z', 'R', 'E', 'C'};
constexpr char kLaterWriteMark[4] = {'Z', 'S', 'U', 'M'};
constexpr uint32_t kVersion = 2;

// Header field offsets.
constexpr size_t kHeaderVersion = 8;
constexpr size_t kHeaderBlockBytes = 12;
constexpr size_t kHeaderImageSize = 16;
constexpr size_t kHeaderSerial = 24;
constexpr size_t kHeaderBootHash = 28;
constexpr size_t kHeaderCrc = 60;
// Record field offsets (a later write has the first three).
constexpr size_t kRecordBlock = 4;
constexpr size_t kRecordWritten = 12;
constexpr size_t kRecordCrc = 16;
constexpr size_t kRecordData = 20;

// The extended boot record's signature, the serial just after it.
constexpr size_t kBootSignature = 38;
constexpr size_t kFat32BootSignature = 66;
constexpr uint8_t kExtendedBootSignature = 0x29;

// 64-bit FNV-1a: each byte is mixed in before the multiplication, so the order of the bytes
// counts. It serves to tell images apart, while damage to the log is found by CRC.
uint64_t fnv1a64(const uint8_t* data, size_t length) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The reflected CRC-32 table, built on first use; a function-local static is initialized once even
// when threads race for it.
const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// The 12 bytes from kRecordBlock are the block number and the written CRC. The sum then jumps over
// its own field at 16 and goes on with the data, so the stored CRC is never part of its input.
uint32_t record_crc(const uint8_t* record) {
  return crc32(record + kRecordData, kUndoBlockBytes,
               crc32(record + kRecordBlock, 12));
}

uint32_t later_write_crc(const uint8_t* record) {
  return crc32(record + kRecordBlock, 12);
}

// The block as a revert reads it: the part inside the image, zeros after.
int read_block(VolumeStore& store, uint64_t block, uint8_t* out) {
  const uint64_t start = block * kUndoBlockBytes;
  const size_t inside = static_cast<size_t>(
      std::min<uint64_t>(kUndoBlockBytes, store.size() - start));
  std::fill(out, out + kUndoBlockBytes, 0);
  return store.read_at(start, out, inside);
}

std::string record_name(size_t index) {
  return "record " + std::to_string(index + 1);
}

}  // namespace

// Passing an earlier result as crc continues that sum: the complement on entry undoes the one on
// exit, so two calls over adjoining pieces equal one call over both. A new sum starts from 0.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
  const auto& table = crc_table();
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

// Fills the identity from the image's first block and the boot sector of the first volume found.
// False means a read failed; an image without a recognized volume still succeeds, with the serial
// left at its initial value.
bool identify_image(VolumeStore& store, UndoIdentity& identity) {
  identity = UndoIdentity{};
  identity.image_size = store.size();
  std::vector<uint8_t> first(kUndoBlockBytes, 0);
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(store.size(), kUndoBlockBytes));
  if (store.read_at(0, first.data(), length) != 0) return false;
  // An exFAT recovery rewrites PercentInUse, and VolumeFlags may change
  // beside it: like the boot checksum, the hash leaves both out.
  if (exfat::has_exfat_signature(first.data(), first.size())) {
    first[106] = first[107] = first[112] = 0;
  }
  identity.boot_hash = fnv1a64(first.data(), first.size());
  ProbeResult probe = probe_volumes(store);
  if (!probe.volumes.empty()) {
    std::vector<uint8_t> boot(kBootSectorBytes);
    if (store.read_at(probe.volumes.front().offset, boot.data(),
                      boot.size()) != 0) {
      return false;
    }
    if (probe.volumes.front().layout.params.exfat) {
      identity.volume_serial = load_le32(boot.data() + 100);
      return true;
    }
    const size_t signature =
        is_fat32(probe.volumes.front().layout.params)
            ? kFat32BootSignature
            : kBootSignature;
    // The serial counts only when the signature byte announces it. It follows that byte directly,
    // at offset 39, or at 67 on FAT32.
    if (boot[signature] == kExtendedBootSignature) {
      identity.volume_serial = load_le32(boot.data() + signature + 1);
    }
  }
  return true;
}

std::vector<uint8_t> encode_undo_header(const UndoIdentity& identity) {
  std::vector<uint8_t> header(kUndoHeaderBytes, 0);
  std::memcpy(header.data(), kHeaderMark, sizeof kHeaderMark);
  store_le32(header.data() + kHeaderVersion, kVersion);
  store_le32(header.data() + kHeaderBlockBytes, kUndoBlockBytes);
  store_le64(header.data() + kHeaderImageSize, identity.image_size);
  store_le32(header.data() + kHeaderSerial, identity.volume_serial);
  store_le64(header.data() + kHeaderBootHash, identity.boot_hash);
  // The CRC goes in last, since it covers the 60 bytes before it, including the unused zeros
  // between the boot hash and the CRC field.
  store_le32(header.data() + kHeaderCrc, crc32(header.data(), kHeaderCrc));
  return header;
}

uint64_t largest_undo_file(uint64_t image_size) {
  // Rounding up counts a partial last block as a whole one. A block needs one full record;
  // doubling leaves the same space again for the shorter records of later writes.
  const uint64_t blocks = (image_size + kUndoBlockBytes - 1) / kUndoBlockBytes;
  return kUndoHeaderBytes + 2 * blocks * kUndoRecordBytes;
}

std::vector<uint8_t> encode_undo_record(uint64_t block, const uint8_t* data,
                                        uint32_t written) {
  std::vector<uint8_t> record(kUndoRecordBytes, 0);
  std::memcpy(record.data(), kRecordMark, sizeof kRecordMark);
  store_le64(record.data() + kRecordBlock, block);
  store_le32(record.data() + kRecordWritten, written);
  std::memcpy(record.data() + kRecordData, data, kUndoBlockBytes);
  // Computed after the other fields are in place, because the sum reads them back from the record.
  store_le32(record.data() + kRecordCrc, record_crc(record.data()));
  return record;
}

std::vector<uint8_t> encode_undo_later_write(uint64_t block,
                                             uint32_t written) {
  std::vector<uint8_t> record(kUndoLaterWriteBytes, 0);
  std::memcpy(record.data(), kLaterWriteMark, sizeof kLaterWriteMark);
  store_le64(record.data() + kRecordBlock, block);
  store_le32(record.data() + kRecordWritten, written);
  store_le32(record.data() + kRecordCrc, later_write_crc(record.data()));
  return record;
}

UndoStore::UndoStore(std::unique_ptr<VolumeStore> inner,
                     std::unique_ptr<UndoLog> log)
    : inner_(std::move(inner)), log_(std::move(log)) {}

// Logs the touched blocks, then writes. saved_ maps a block to the CRC last logged for it, which
// decides between a full record, a short one and none. A read or log error returns before the
// image is touched.
int UndoStore::write_at(uint64_t offset, const uint8_t* buffer,
                        size_t length) {
  if (inner_->read_only()) return inner_->write_at(offset, buffer, length);
  std::vector<uint8_t> records;
  std::map<uint64_t, uint32_t> written;
  std::vector<uint8_t> old(kUndoBlockBytes);
  std::vector<uint8_t> after(kUndoBlockBytes);
  const uint64_t end = offset + length;
  // A write of one and a half blocks from the middle of block 4 visits block 4 for its second half
  // and block 5 whole. Without the length test, an empty write inside a block would still visit
  // that block.
  for (uint64_t block = offset / kUndoBlockBytes;
       length > 0 && block * kUndoBlockBytes < end; ++block) {
    // The last block of an image whose size is not a whole number of
    // blocks is saved padded with zeros; the revert writes back only the
    // part inside the image.
    const uint64_t start = block * kUndoBlockBytes;
    const uint64_t from = std::max(start, offset);
    const uint64_t to = std::min(start + kUndoBlockBytes, end);
    auto saved = saved_.find(block);
    // What a saved block held matters no more when the write covers it.
    if (saved == saved_.end() || to - from < kUndoBlockBytes) {
      int error = read_block(*inner_, block, old.data());
      if (error != 0) return error;
    }
    after = old;
    std::memcpy(after.data() + (from - start), buffer + (from - offset),
                static_cast<size_t>(to - from));
    const uint64_t inside = std::min<uint64_t>(kUndoBlockBytes,
                                               inner_->size() - start);
    // Bytes past the end of the image count as zeros, as read_block will see them, so the CRC
    // logged here can match the one computed at a revert.
    std::fill(after.begin() + static_cast<ptrdiff_t>(inside), after.end(), 0);
    const uint32_t crc = crc32(after.data(), after.size());
    std::vector<uint8_t> record;
    if (saved == saved_.end()) {
      record = encode_undo_record(block, old.data(), crc);
    } else if (saved->second != crc) {
      // The block's original content is already in the log, so only the new CRC is added. When the
      // CRC equals the last one logged, the log already describes the result and gets nothing.
      record = encode_undo_later_write(block, crc);
    } else {
      continue;
    }
    records.insert(records.end(), record.begin(), record.end());
    written[block] = crc;
  }
  if (!records.empty()) {
    // The log must be durable before the image changes: a crash in between leaves blocks with
    // their earlier content, which a revert accepts. In the other order, overwritten content could
    // be lost. saved_ is updated only after the append succeeds, so a failed append does not make
    // a block count as saved.
    int error = log_->append_durably(records.data(), records.size());
    if (error != 0) return error;
    for (const auto& [block, crc] : written) saved_[block] = crc;
  }
  return inner_->write_at(offset, buffer, length);
}

// Checks the whole log and collects one entry per saved block, with the CRCs of its writes in log
// order. The entries point into data, so the buffer must outlive parsed. After a false return,
// parsed may be partly filled and reason says why.
bool parse_undo_file(const uint8_t* data, size_t size, ParsedUndo& parsed,
                     std::string& reason) {
  parsed = ParsedUndo{};
  if (size < kUndoHeaderBytes ||
      std::memcmp(data, kHeaderMark, sizeof kHeaderMark) != 0) {
    reason = "not an undo file of zelk";
    return false;
  }
  // The CRC is checked before the version, so a damaged version field is reported as damage and
  // not as another version.
  if (load_le32(data + kHeaderCrc) != crc32(data, kHeaderCrc)) {
    reason = "the header is damaged";
    return false;
  }
  if (load_le32(data + kHeaderVersion) != kVersion ||
      load_le32(data + kHeaderBlockBytes) != kUndoBlockBytes) {
    reason = "an undo file of another version";
    return false;
  }
  parsed.identity.image_size = load_le64(data + kHeaderImageSize);
  parsed.identity.volume_serial = load_le32(data + kHeaderSerial);
  parsed.identity.boot_hash = load_le64(data + kHeaderBootHash);

  std::map<uint64_t, size_t> seen;  // block: its record
  size_t offset = kUndoHeaderBytes;
  for (size_t index = 0; offset < size; ++index) {
    const uint8_t* record = data + offset;
    const size_t left = size - offset;
    const bool later = left >= sizeof kLaterWriteMark &&
                       std::memcmp(record, kLaterWriteMark,
                                   sizeof kLaterWriteMark) == 0;
    const size_t length = later ? kUndoLaterWriteBytes : kUndoRecordBytes;
    // Only a cut at the very end is tolerated. A record of full length with a wrong mark or CRC is
    // refused below, because the records after it could not be relied on.
    if (left < length) {
      // Only the append that a crash cut: its write never began.
      parsed.torn_tail = true;
      return true;
    }
    // The mark of a later write was matched above, so its CRC alone remains to be checked; a full
    // record still has to prove its mark as well.
    if (later ? load_le32(record + kRecordCrc) != later_write_crc(record)
              : std::memcmp(record, kRecordMark, sizeof kRecordMark) != 0 ||
                    load_le32(record + kRecordCrc) != record_crc(record)) {
      reason = record_name(index) + " is damaged";
      return false;
    }
    const uint64_t block = load_le64(record + kRecordBlock);
    const uint32_t written = load_le32(record + kRecordWritten);
    auto found = seen.find(block);
    if (later) {
      if (found == seen.end()) {
        reason = record_name(index) + " follows a write of a block not saved";
        return false;
      }
      parsed.records[found->second].written.push_back(written);
    } else {
      // A block is saved in full once, at its first write. A second full record would leave open
      // which of the two contents is the original.
      if (found != seen.end()) {
        reason = record_name(index) + " saves a block twice";
        return false;
      }
      // The size before the push is the index of the record about to be added. An index stays
      // valid when the vector grows, which a pointer would not.
      seen.emplace(block, parsed.records.size());
      parsed.records.push_back({block, record + kRecordData, {written}});
    }
    offset += length;
  }
  return true;
}

// Takes its own copy to sort, so the caller's order of blocks is left alone.
std::string block_list(std::vector<uint64_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  return number_ranges(blocks);
}

namespace {

// The blocks that hold neither what the run wrote there nor what it saved:
// something else wrote them after the recovery.
int blocks_changed_since(VolumeStore& store, const ParsedUndo& parsed,
                         std::vector<uint64_t>& changed) {
  std::vector<uint8_t> now(kUndoBlockBytes);
  for (const UndoRecord& record : parsed.records) {
    int error = read_block(store, record.block, now.data());
    if (error != 0) return error;
    const uint32_t crc = crc32(now.data(), now.size());
    // Any CRC the run logged is accepted, not just the last, because a run may stop after logging
    // a write and before making it. The saved content itself covers a first write that never
    // happened and a block already put back by an earlier revert.
    const bool ours =
        std::find(record.written.begin(), record.written.end(), crc) !=
            record.written.end() ||
        std::memcmp(now.data(), record.data, kUndoBlockBytes) == 0;
    if (!ours) changed.push_back(record.block);
  }
  return 0;
}

}  // namespace

// Returns 0 when the saved blocks are written and flushed, otherwise 1 with a reason. The checks
// come before the first write, so a refused log leaves the image as it was; restored tells how
// many blocks were written before a later failure.
int revert_from_undo(VolumeStore& store, const uint8_t* data, size_t size,
                     size_t& restored, std::string& reason) {
  restored = 0;
  ParsedUndo parsed;
  if (!parse_undo_file(data, size, parsed, reason)) return 1;
  UndoIdentity identity;
  if (!identify_image(store, identity)) {
    reason = "the image cannot be read";
    return 1;
  }
  if (!(identity == parsed.identity)) {
    reason = identity.image_size != parsed.identity.image_size
                 ? "made for an image of another size"
                 : "made for another image (its boot sector differs)";
    return 1;
  }
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    // An image of ten and a half blocks has blocks 0 to 10, so 11 is refused. This has to precede
    // the block reads, whose size arithmetic needs a start inside the image.
    if (parsed.records[i].block >= (store.size() + kUndoBlockBytes - 1) /
                                       kUndoBlockBytes) {
      reason = record_name(i) + " lies beyond the end of the image";
      return 1;
    }
  }
  std::vector<uint64_t> blocks;
  for (const UndoRecord& record : parsed.records) blocks.push_back(record.block);
  const std::vector<uint64_t> outside = blocks_outside_metadata(store, blocks);
  if (!outside.empty()) {
    reason = "saves sectors that a recovery never writes (" +
             block_list(outside) + ")";
    return 1;
  }
  std::vector<uint64_t> changed;
  int read_error = blocks_changed_since(store, parsed, changed);
  if (read_error != 0) {
    reason = std::string("reading the image: ") + std::strerror(read_error);
    return 1;
  }
  if (!changed.empty()) {
    reason = (changed.size() == 1 ? "sector " : "sectors ") +
             block_list(changed) +
             (changed.size() == 1 ? " was" : " were") +
             " changed after the recovery";
    return 1;
  }
  // Each block occurs once in the parsed records, so the order of these writes does not affect the
  // final content.
  for (const UndoRecord& record : parsed.records) {
    const uint64_t start = record.block * kUndoBlockBytes;
    // Writes only the part inside the image, so the padding of a short last block never reaches
    // the store.
    const size_t inside = static_cast<size_t>(
        std::min<uint64_t>(kUndoBlockBytes, store.size() - start));
    int error = store.write_at(start, record.data, inside);
    if (error != 0) {
      reason = "writing block " + std::to_string(record.block) + ": " +
               std::strerror(error);
      return 1;
    }
    ++restored;
  }
  // Success is reported only after the flush. If it fails, restored already holds the full count
  // although the result is 1.
  int error = store.flush();
  if (error != 0) {
    reason = std::string("flushing the image: ") + std::strerror(error);
    return 1;
  }
  return 0;
}

}  // namespace zelk
