#pragma once
// The undo file: every sector of an image as it was before its first write
// in a run, saved ahead of that write, so that --revert can put the image
// back. The layout, the store that records into it (stacked on the store it
// saves), and the checks and replay of --revert. No system calls: the file
// itself is reached through UndoLog.
//
// Layout, little-endian throughout:
//   header (64 bytes)  "ZELKUNDO", version, block size, image size, volume
//                      serial, FNV-1a hash of the image's first 512 bytes,
//                      CRC-32 of the bytes before it
//   record (532 bytes) "ZREC", block number (64 bits), CRC-32 of what the
//                      write puts there, CRC-32 of the block number, that
//                      checksum and the data, the 512 bytes of the block
//   later write (20)   "ZSUM", block number, CRC-32 of what this write puts
//                      there, CRC-32 of the two
// A block is 512 bytes of the image counted from its start, whatever the
// volume's sector size. Each record is on stable storage before its write
// begins, so a torn last record belongs to a write that never happened.
// Version 1 files held no checksums of what was written and are refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/undo_log.h"
#include "os/volume_store.h"

namespace zelk {

inline constexpr uint32_t kUndoBlockBytes = 512;
inline constexpr size_t kUndoHeaderBytes = 64;
inline constexpr size_t kUndoRecordBytes = 20 + kUndoBlockBytes;
inline constexpr size_t kUndoLaterWriteBytes = 20;

// The largest undo file an image of this size can have: its header and two
// records per block (a file of every block, each written many times, stays
// far below it).
uint64_t largest_undo_file(uint64_t image_size);

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

// What ties an undo file to its image. The boot sector is never written by
// a recovery, so the image after the run still shows the same identity.
struct UndoIdentity {
  uint64_t image_size = 0;
  uint32_t volume_serial = 0;  // of the first FAT volume found, else 0
  uint64_t boot_hash = 0;
  bool operator==(const UndoIdentity&) const = default;
};

// Reads the identity of a store; false when its first block cannot be read.
bool identify_image(VolumeStore& store, UndoIdentity& identity);
std::vector<uint8_t> encode_undo_header(const UndoIdentity& identity);
// data: the block as it was; written: CRC-32 of what the write puts there.
std::vector<uint8_t> encode_undo_record(uint64_t block, const uint8_t* data,
                                        uint32_t written);
std::vector<uint8_t> encode_undo_later_write(uint64_t block, uint32_t written);

// Saves each block of the inner store before its first write, then writes.
// A block that cannot be saved is not written (the write fails with the
// log's error).
class UndoStore : public VolumeStore {
 public:
  UndoStore(std::unique_ptr<VolumeStore> inner, std::unique_ptr<UndoLog> log);

  uint64_t size() const override { return inner_->size(); }
  uint32_t logical_sector_size() const override {
    return inner_->logical_sector_size();
  }
  bool read_only() const override { return inner_->read_only(); }
  int read_at(uint64_t offset, uint8_t* buffer, size_t length) override {
    return inner_->read_at(offset, buffer, length);
  }
  int write_at(uint64_t offset, const uint8_t* buffer, size_t length) override;
  int read_fresh(uint64_t offset, uint8_t* buffer, size_t length) override {
    return inner_->read_fresh(offset, buffer, length);
  }
  int flush() override { return inner_->flush(); }

  VolumeStore& inner() { return *inner_; }

 private:
  std::unique_ptr<VolumeStore> inner_;
  std::unique_ptr<UndoLog> log_;
  std::map<uint64_t, uint32_t> saved_;  // block: CRC of its last write
};

struct UndoRecord {
  uint64_t block = 0;
  const uint8_t* data = nullptr;  // kUndoBlockBytes, inside the parsed bytes
  // CRC-32 of each content the run's writes gave the block, in order.
  std::vector<uint32_t> written;
};

struct ParsedUndo {
  UndoIdentity identity;
  std::vector<UndoRecord> records;
  bool torn_tail = false;  // a last record cut short by a crash, ignored
};

// "1-2, 10, 19-20": blocks in ranges, sorted.
std::string block_list(std::vector<uint64_t> blocks);

// Which of the blocks lie outside every FAT copy, FSInfo sector and
// directory sector of the store's volumes: the only sectors a recovery
// writes.
std::vector<uint64_t> blocks_outside_metadata(VolumeStore& store,
                                              const std::vector<uint64_t>& blocks);

// Checks the whole file: header, every record's mark and CRC, no block
// saved twice, no later write of a block not saved; a torn last record is
// left out (torn_tail). On failure, reason says what
// is wrong and which record.
bool parse_undo_file(const uint8_t* data, size_t size, ParsedUndo& parsed,
                     std::string& reason);

// The checks of --revert against the store (its identity, every block
// inside it and a sector a recovery writes, every block still holding what
// the run wrote there or what it saved), then every block written back and
// a flush. Nothing is written when a check fails. Returns 0, or 1 with
// reason set.
int revert_from_undo(VolumeStore& store, const uint8_t* data, size_t size,
                     size_t& restored, std::string& reason);

}  // namespace zelk
