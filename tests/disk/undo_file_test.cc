// The undo file on stores in memory: what a recording run saves, a revert
// that gives back every byte, and the refusals that write nothing (another
// image, a file cut anywhere, a changed byte anywhere, a failed save).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/byte_order.h"
#include "volume/undo_file.h"
#include "support/image_builder.h"

namespace zelk {
namespace {

class MemoryLog : public UndoLog {
 public:
  explicit MemoryLog(std::vector<uint8_t>& file) : file_(file) {}
  int append_durably(const uint8_t* data, size_t length) override {
    if (fail_) return ENOSPC;
    file_.insert(file_.end(), data, data + length);
    return 0;
  }
  bool fail_ = false;

 private:
  std::vector<uint8_t>& file_;
};

std::vector<uint8_t> floppy() {
  auto image = test::ImageBuilder::floppy_1440();
  image.file("HELLO.TXT", test::text_bytes(700), {2, 3});
  return image.build();
}

// A store that records into file, as a run with --undo-file does.
struct Recording {
  std::vector<uint8_t> before = floppy();
  std::vector<uint8_t> file;
  MemoryStore* image = nullptr;
  MemoryLog* log = nullptr;
  std::unique_ptr<UndoStore> store;

  Recording() {
    auto inner = std::make_unique<MemoryStore>(before);
    image = inner.get();
    UndoIdentity identity;
    EXPECT_TRUE(identify_image(*inner, identity));
    file = encode_undo_header(identity);
    auto memory_log = std::make_unique<MemoryLog>(file);
    log = memory_log.get();
    store =
        std::make_unique<UndoStore>(std::move(inner), std::move(memory_log));
  }
  int write(uint64_t offset, const std::string& bytes) {
    return store->write_at(
        offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  int revert(VolumeStore& target, const std::vector<uint8_t>& undo,
             std::string& reason) {
    size_t restored = 0;
    return revert_from_undo(target, undo.data(), undo.size(), restored, reason);
  }
};

// Writes within a block, across two blocks and again over a saved block:
// each block is saved once, as it was before the first write.
TEST(UndoFile, SavesEachBlockOnceAndRevertGivesEveryByteBack) {
  Recording r;
  ASSERT_EQ(r.write(600, "first"), 0);
  ASSERT_EQ(r.write(1020, std::string(10, 'x')), 0);
  ASSERT_EQ(r.write(1000, "again over blocks 1 and 2"), 0);
  // Block 1 written three times, block 2 twice: a checksum for each later
  // write.
  EXPECT_EQ(r.file.size(), kUndoHeaderBytes + 2 * kUndoRecordBytes +
                               3 * kUndoLaterWriteBytes);

  ParsedUndo parsed;
  std::string reason;
  ASSERT_TRUE(parse_undo_file(r.file.data(), r.file.size(), parsed, reason))
      << reason;
  ASSERT_EQ(parsed.records.size(), 2u);
  EXPECT_EQ(parsed.records[0].block, 1u);
  EXPECT_EQ(parsed.records[1].block, 2u);

  ASSERT_NE(r.image->bytes(), r.before);
  size_t restored = 0;
  EXPECT_EQ(revert_from_undo(*r.image, r.file.data(), r.file.size(), restored,
                             reason),
            0)
      << reason;
  EXPECT_EQ(restored, 2u);
  EXPECT_EQ(r.image->bytes(), r.before);
}

// A block that cannot be saved is not written.
TEST(UndoFile, AFailedSaveWritesNothing) {
  Recording r;
  r.log->fail_ = true;
  EXPECT_EQ(r.write(512, "lost"), ENOSPC);
  EXPECT_EQ(r.image->bytes(), r.before);
}

TEST(UndoFile, AnotherImageIsRefusedWithNothingWritten) {
  Recording r;
  ASSERT_EQ(r.write(512, "changed"), 0);
  for (const size_t changed_byte : {size_t{39}, size_t{3}}) {
    SCOPED_TRACE(changed_byte);
    std::vector<uint8_t> other_bytes = r.before;
    other_bytes[changed_byte] ^= 0x55;  // the serial; the OEM name
    MemoryStore other(other_bytes);
    std::string reason;
    EXPECT_EQ(r.revert(other, r.file, reason), 1);
    EXPECT_EQ(reason, "made for another image (its boot sector differs)");
    EXPECT_EQ(other.bytes(), other_bytes);
  }
  MemoryStore smaller(std::vector<uint8_t>(r.before.begin(),
                                           r.before.end() - 512));
  std::string reason;
  EXPECT_EQ(r.revert(smaller, r.file, reason), 1);
  EXPECT_EQ(reason, "made for an image of another size");
}

// Every changed byte of the file and every cut inside the header is found
// before anything is written; a cut inside the last record is what a
// crash while saving leaves, and that record's write never happened.
TEST(UndoFile, ACutOrChangedFileIsRefusedWithNothingWritten) {
  Recording r;
  ASSERT_EQ(r.write(512, std::string(1024, 'x')), 0);
  const std::vector<uint8_t> after = r.image->bytes();
  for (size_t cut = 0; cut < kUndoHeaderBytes; ++cut) {
    std::vector<uint8_t> undo(r.file.begin(), r.file.begin() + cut);
    std::string reason;
    ASSERT_EQ(r.revert(*r.image, undo, reason), 1) << cut;
    ASSERT_EQ(r.image->bytes(), after) << cut;
  }
  for (size_t at = 0; at < r.file.size(); ++at) {
    std::vector<uint8_t> undo = r.file;
    undo[at] ^= 0x01;
    std::string reason;
    ASSERT_EQ(r.revert(*r.image, undo, reason), 1) << at;
    ASSERT_EQ(r.image->bytes(), after) << at;
  }
}

TEST(UndoFile, ATornLastRecordIsLeftOut) {
  Recording r;
  ASSERT_EQ(r.write(512, std::string(512, 'x')), 0);
  const std::vector<uint8_t> whole = r.file;
  // The second save is cut as a full disk or a kill cuts it; its write
  // never comes.
  ASSERT_EQ(r.write(1024, std::string(512, 'y')), 0);
  std::vector<uint8_t> image = r.image->bytes();
  std::memcpy(image.data() + 1024, r.before.data() + 1024, 512);
  MemoryStore crashed(image);
  for (const size_t cut : {size_t{1}, size_t{3}, kUndoRecordBytes - 1}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> undo(r.file.begin(),
                              r.file.begin() + static_cast<ptrdiff_t>(
                                                   whole.size() + cut));
    ParsedUndo parsed;
    std::string reason;
    ASSERT_TRUE(parse_undo_file(undo.data(), undo.size(), parsed, reason))
        << reason;
    EXPECT_TRUE(parsed.torn_tail);
    EXPECT_EQ(parsed.records.size(), 1u);
  }
  std::vector<uint8_t> undo(r.file.begin(),
                            r.file.begin() +
                                static_cast<ptrdiff_t>(whole.size() + 100));
  std::string reason;
  EXPECT_EQ(r.revert(crashed, undo, reason), 0) << reason;
  EXPECT_EQ(crashed.bytes(), r.before);
}

// What was written after the recovery (another file copied in, a second
// run) is never overwritten: the sectors are named and nothing is written.
TEST(UndoFile, SectorsChangedAfterTheRecoveryAreNamedAndNothingWritten) {
  Recording r;
  ASSERT_EQ(r.write(512, std::string(1024, 'x')), 0);
  ASSERT_EQ(r.write(512, std::string(10, 'z')), 0);  // a later write of ours
  std::vector<uint8_t> later = r.image->bytes();
  later[1030] ^= 0xFF;
  MemoryStore changed(later);
  std::string reason;
  EXPECT_EQ(r.revert(changed, r.file, reason), 1);
  EXPECT_EQ(reason, "sector 2 was changed after the recovery");
  EXPECT_EQ(changed.bytes(), later);
  // Untouched since, every write of the run is recognised.
  EXPECT_EQ(r.revert(*r.image, r.file, reason), 0) << reason;
  EXPECT_EQ(r.image->bytes(), r.before);
}

// A recovery writes only the FAT copies, FSInfo and directory sectors;
// a record of any other sector (the boot sector, a file's data) is forged.
TEST(UndoFile, RecordsOfOtherSectorsAreRefused) {
  Recording r;
  const std::vector<uint8_t> image = r.image->bytes();
  for (const uint64_t block : {uint64_t{0}, uint64_t{40}}) {
    SCOPED_TRACE(block);
    std::vector<uint8_t> undo = r.file;
    std::vector<uint8_t> zeros(kUndoBlockBytes, 0);
    const std::vector<uint8_t> forged = encode_undo_record(
        block, zeros.data(),
        crc32(image.data() + block * kUndoBlockBytes, kUndoBlockBytes));
    undo.insert(undo.end(), forged.begin(), forged.end());
    std::string reason;
    EXPECT_EQ(r.revert(*r.image, undo, reason), 1);
    EXPECT_EQ(reason, "saves sectors that a recovery never writes (" +
                          std::to_string(block) + ")");
    EXPECT_EQ(r.image->bytes(), image);
  }
  // The root directory (sectors 19-32 of the floppy) is restored.
  ASSERT_EQ(r.write(19 * 512, "ROOT"), 0);
  std::string reason;
  EXPECT_EQ(r.revert(*r.image, r.file, reason), 0) << reason;
  EXPECT_EQ(r.image->bytes(), r.before);
}

TEST(UndoFile, ParserNamesWhatIsWrong) {
  Recording r;
  ASSERT_EQ(r.write(512, std::string(1024, 'x')), 0);
  std::vector<uint8_t> twice = r.file;
  twice.insert(twice.end(), r.file.end() - kUndoRecordBytes, r.file.end());
  std::vector<uint8_t> beyond = r.file;
  const std::vector<uint8_t> far = encode_undo_record(
      r.before.size() / kUndoBlockBytes, r.before.data(), 0);
  beyond.insert(beyond.end(), far.begin(), far.end());
  std::vector<uint8_t> unsaved = r.file;
  const std::vector<uint8_t> later = encode_undo_later_write(7, 0);
  unsaved.insert(unsaved.end(), later.begin(), later.end());
  std::vector<uint8_t> version1 = r.file;
  version1[8] = 1;
  store_le32(version1.data() + 60, crc32(version1.data(), 60));
  const struct {
    std::vector<uint8_t> file;
    const char* reason;
  } cases[] = {
      {{}, "not an undo file of zelk"},
      {twice, "record 3 saves a block twice"},
      {beyond, "record 3 lies beyond the end of the image"},
      {unsaved, "record 3 follows a write of a block not saved"},
      {version1, "an undo file of another version"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(r.revert(*r.image, c.file, reason), 1);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace zelk
