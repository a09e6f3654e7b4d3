#include "fuzz/drivers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "chain/chain_directory.h"
#include "chain/chain_format.h"
#include "chain/lzh_header.h"
#include "chain/lzh_member_check.h"
#include "console/utf16_text.h"
#include "volume/long_name.h"
#include "dialog/chain_modes.h"
#include "dialog/zelk_main.h"
#include "support/fake_platform.h"
#include "os/linux/key_decoder.h"
#include "volume/undo_file.h"

namespace zelk::fuzz {

namespace {

// Walks the manual mode through every command: Next, Prev, Top, Go (good,
// empty and out of range), Search (missing text, then off), Disp in every
// form, Help, the three toggles, the shell escape, Yes, Cancel and Quit with
// a half file kept. Keys that land on a prompt that does not take them are
// ignored there, so the script stays harmless when the walk differs.
constexpr std::string_view kManualScript =
    "nnpt" "g1a\r" "g\r " "g99999\r "
    "szq\\n\r " "n " "s"
    "dpdq " "dnp " "dnd  q " "dc"
    "h " "\x0c" "\x09" "\x13" "\x13" "\x1a"
    "ycyynq" "y";

// Blocks this large only come from absurd boot sectors, whose FAT would not
// fit the input anyway; refusing them keeps the memory failure paths in the
// walk and the fuzzer's memory small.
constexpr size_t kLargestBlock = 8 << 20;

// The image an undo file is replayed onto; make-corpus knows its bytes.
constexpr size_t kUndoTargetBlocks = 64;
// A FAT12 volume's boot sector over the pattern: a revert restores only
// the FAT copies (sectors 1 and 2), the root (3) and folders.
std::vector<uint8_t> undo_target_image() {
  std::vector<uint8_t> image(kUndoTargetBlocks * kUndoBlockBytes);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  }
  const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'Z', 'E', 'L', 'K', 'F', 'U', 'Z',
                          'Z',  0x00, 0x02, 1,   1,   0,   2,   16,  0,   64,
                          0,    0xF8, 1,    0};
  std::copy(std::begin(boot), std::end(boot), image.begin());
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

bool status_is_known(int status) {
  return status == 0 || status == 1 || status == 3;
}

const DriveParameters* drive_a(FakePlatform& fake) {
  return fake.drives().parameters(0);
}

// A recovery changes FAT copies, FSInfo's free count, and in directory
// entries only the first name byte of a deleted entry (a long-name slot's
// too), its cluster fields (an empty file's cleared, a FAT32 candidate's
// high word) and the size field; nothing else of a volume that starts at
// byte 0 of its image.
std::string check_changes(const DriveParameters& p,
                          const std::vector<uint8_t>& before,
                          const std::vector<uint8_t>& after) {
  if (before.size() != after.size()) return "the image changed its size";
  const uint64_t bps = p.bytes_per_sector;
  const uint64_t fat_start = p.reserved_sectors * bps;
  const uint64_t fat_end =
      fat_start + uint64_t{p.fat_count} * p.sectors_per_fat * bps;
  const uint64_t root_start = uint64_t{p.first_root_sector} * bps;
  const uint64_t data_start = uint64_t{p.first_data_sector} * bps;
  constexpr size_t kBlock = 4096;
  for (size_t i = 0; i < before.size(); ++i) {
    if (i % kBlock == 0) {
      const size_t n = std::min(kBlock, before.size() - i);
      if (std::memcmp(before.data() + i, after.data() + i, n) == 0) {
        i += n - 1;
        continue;
      }
    }
    if (before[i] == after[i]) continue;
    if (i >= fat_start && i < fat_end) continue;
    const uint64_t fsinfo = uint64_t{p.fsinfo_sector} * bps;
    if (is_fat32(p) && p.fsinfo_sector != 0 && i >= fsinfo + 488 &&
        i < fsinfo + 492) {
      continue;
    }
    uint64_t entry_offset;
    if (i >= root_start && i < data_start) {
      entry_offset = (i - root_start) % 32;
    } else if (i >= data_start) {
      entry_offset = (i - data_start) % 32;
    } else {
      return "a byte outside the FAT and the directories changed at " +
             std::to_string(i);
    }
    const size_t entry = i - entry_offset;
    if (before[entry] != 0xE5) {
      return "a live directory entry changed at " + std::to_string(i);
    }
    const bool cluster_field = entry_offset == 20 || entry_offset == 21 ||
                               entry_offset == 26 || entry_offset == 27;
    if (entry_offset != 0 && entry_offset < 28 && !cluster_field) {
      return "a directory entry changed beyond its first byte and size at " +
             std::to_string(i);
    }
  }
  return {};
}

struct DialogRun {
  const char* argument;
  char mode;
};

// The slot parser on the input's bytes taken as clusters of two sizes: a
// cluster it accepts has only slots that parse up to its first never-used
// one, and is the folder's last exactly when it has one.
std::string check_slot_parser(const uint8_t* data, size_t size) {
  SlotLimits limits;
  limits.highest = 4084;
  const bool fat32 = size > 0 && (data[0] & 1) != 0;
  limits.fat_type = fat32 ? FatType::Fat32 : FatType::Fat16;
  limits.root_cluster = fat32 ? 2 : 0;
  for (uint32_t bytes : {512u, 2048u}) {
    limits.cluster_bytes = bytes;
    for (size_t at = 0; at + bytes <= size; at += bytes) {
      const uint8_t* cluster = data + at;
      const ClusterLook looks[] = {
          look_at_later_cluster(cluster, bytes, limits),
          look_at_first_cluster(cluster, bytes, 5, 0, limits)};
      for (ClusterLook look : looks) {
        if (look == ClusterLook::kNotDirectory) continue;
        bool ended = false;
        for (uint32_t k = 0; k < bytes && !ended; k += kDirEntryBytes) {
          if (cluster[k] == 0) {
            ended = true;
          } else if (!is_directory_slot(cluster + k, limits)) {
            return "an accepted cluster holds a slot that does not parse";
          }
        }
        if (ended != (look == ClusterLook::kDirectoryEnd)) {
          return "a cluster's end was misjudged";
        }
      }
      if (looks[0] != ClusterLook::kNotDirectory && cluster[0] == '.') {
        return "a later cluster opening with \".\" was accepted";
      }
    }
  }
  return {};
}

// The lost-folder scan over drive A: listed, then copied out with the
// chaining mode given, never a write (the image as before was). what names
// the run in the fault ("--lost", "exFAT --lost").
std::string check_lost_runs(FakePlatform& fake,
                            const std::vector<uint8_t>& before, char mode,
                            const std::string& what) {
  PlatformScope scope(fake);
  RunOptions lost;
  lost.lost = true;
  lost.recursive = true;
  int status = run_zelk(fake.drives(), {"-q"}, false, lost);
  if (status != 0 && status != 1) {
    return what + " -q ended with status " + std::to_string(status);
  }
  lost.copy_to = "out";
  lost.all_mode = mode;
  status = run_zelk(fake.drives(), {}, false, lost);
  if (status != 0 && status != 1 && status != 4) {
    return what + " --copy-to ended with status " + std::to_string(status);
  }
  for (const auto& t : fake.transfers()) {
    if (t.write) return what + " wrote to the disk";
  }
  if (fake.image(0) != before) return what + " changed the image";
  return {};
}

}  // namespace

std::string drive_listing(const uint8_t* data, size_t size) {
  if (std::string broken = check_slot_parser(data, size); !broken.empty()) {
    return broken;
  }
  FakePlatform fake;
  fake.refuse_allocations_from(kLargestBlock);
  if (fake.add_image(std::vector<uint8_t>(data, data + size)) == 0) return {};
  const std::vector<uint8_t> before = fake.image(0);
  PlatformScope scope(fake);
  // "*.*" as a component stands for the first live subdirectory.
  const std::vector<std::vector<std::string>> runs = {
      {"-q"}, {"-q", "\\*.*\\*.*"}, {"-q", "\\*.*\\*.*\\*.*"}};
  for (const auto& args : runs) {
    const int status = run_zelk(fake.drives(), args, false);
    if (status != 0 && status != 1) {
      return "-q ended with status " + std::to_string(status);
    }
  }
  // The whole tree, deleted folders read from the chains their slots give.
  RunOptions tree;
  tree.recursive = true;
  const int status = run_zelk(fake.drives(), {"-q"}, false, tree);
  if (status != 0 && status != 1) {
    return "-q --recursive ended with status " + std::to_string(status);
  }
  // The listings for scripts read each first cluster and the names beside.
  for (const ListingFormat format : {ListingFormat::kJson, ListingFormat::kCsv}) {
    RunOptions script;
    script.listing = format;
    script.recursive = format == ListingFormat::kCsv;
    const int script_status = run_zelk(fake.drives(), {"-q"}, false, script);
    if (script_status != 0 && script_status != 1) {
      return "-q --format ended with status " + std::to_string(script_status);
    }
  }
  for (const auto& t : fake.transfers()) {
    if (t.write) return "-q wrote to the disk";
  }
  if (fake.image(0) != before) return "-q changed the image";
  return {};
}

std::vector<uint8_t> exfat_padded(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  if (size >= 512) {
    uint64_t length = 0;
    for (int k = 7; k >= 0; --k) length = (length << 8) | data[72 + k];
    const unsigned shift = data[108] >= 9 && data[108] <= 12 ? data[108] : 9;
    const uint64_t bytes = length < (uint64_t{1} << 40) ? length << shift : 0;
    image.resize(static_cast<size_t>(
        std::max<uint64_t>(size, std::min<uint64_t>(bytes, uint64_t{4} << 20))));
  }
  return image;
}

std::string drive_exfat_runs(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image = exfat_padded(data, size);
  FakePlatform fake;
  fake.refuse_allocations_from(kLargestBlock);
  if (fake.add_image(image) == 0) return {};
  const DriveParameters* a = drive_a(fake);
  if (a == nullptr || !a->exfat) return {};
  const std::vector<uint8_t> before = fake.image(0);
  {
    PlatformScope scope(fake);
    RunOptions tree;
    tree.recursive = true;
    for (const RunOptions& options : {RunOptions{}, tree}) {
      const int status = run_zelk(fake.drives(), {"-q"}, false, options);
      if (status != 0 && status != 1) {
        return "exFAT -q ended with status " + std::to_string(status);
      }
    }
    if (fake.image(0) != before) return "exFAT -q changed the image";
  }
  // The mounted view, before anything is recovered.
  if (std::string broken = drive_exfat_view(fake); !broken.empty()) return broken;
  // The lost-folder scan over the same volume.
  if (std::string broken = check_lost_runs(fake, before, 'f', "exFAT --lost");
      !broken.empty()) {
    return broken;
  }
  // Every matching set recovered in memory: the batch, then the dialog
  // with y to each question on what the batch left.
  RunOptions all;
  all.recursive = true;
  all.all_mode = 'a';
  {
    PlatformScope scope(fake);
    const int status = run_zelk(fake.drives(), {"\\*"}, false, all);
    if (status != 0 && status != 1 && status != 4) {
      return "exFAT --all ended with status " + std::to_string(status);
    }
  }
  fake.answer(std::string(64, 'y'));
  {
    PlatformScope scope(fake);
    const int status = run_zelk(fake.drives(), {"\\*"}, false);
    if (!status_is_known(status)) {
      return "exFAT dialog ended with status " + std::to_string(status);
    }
  }
  // A recovery changes allocation, sets and PercentInUse, never the
  // boot region's other bytes.
  const std::vector<uint8_t>& after = fake.image(0);
  for (size_t i = 0; i < std::min<size_t>(512, after.size()); ++i) {
    if (after[i] != before[i] && i != 112) return "exFAT recovery wrote the boot sector";
  }
  return {};
}

std::string drive_lost(const uint8_t* data, size_t size) {
  FakePlatform fake;
  fake.refuse_allocations_from(kLargestBlock);
  if (fake.add_image(std::vector<uint8_t>(data, data + size)) == 0) return {};
  const std::vector<uint8_t> before = fake.image(0);
  return check_lost_runs(fake, before, 'a', "--lost");
}

std::string drive_dialog(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  // X*.* gives the first character to every mode, *.* makes the dialog
  // ask for it.
  std::vector<DialogRun> runs;
  // Mode f's search at its full bounds would take seconds on one input.
  format_mode_bounds().max_choices = 12;
  format_mode_bounds().max_gap = 3;
  for (const ChainMode& mode : chain_modes()) runs.push_back({"X*.*", mode.key});
  runs.push_back({"\\*.*\\*.*", 'a'});
  // One entry per run: the ones before it are skipped with n, so that a
  // mode that ends the program still gets to see every entry.
  constexpr int kEntries = 4;
  for (const DialogRun& run : runs) {
    for (int skipped = 0; skipped < kEntries; ++skipped) {
      FakePlatform fake;
      fake.refuse_allocations_from(kLargestBlock);
      if (fake.add_image(bytes) == 0) return {};
      const DriveParameters* a = drive_a(fake);
      const std::vector<uint8_t> before = fake.image(0);
      std::string keys(static_cast<size_t>(skipped), 'n');
      keys += 'y';
      if (run.argument[0] != 'X') keys += 'X';
      keys += run.mode;
      if (run.mode == 'm') keys += kManualScript;
      keys += 'y';  // the one-cluster prompt passes over the mode key
      fake.answer(keys);
      PlatformScope scope(fake);
      const int status = run_zelk(fake.drives(), {run.argument}, false);
      if (!status_is_known(status)) {
        return std::string("mode ") + run.mode + " ended with status " +
               std::to_string(status);
      }
      if (a != nullptr) {
        std::string broken = check_changes(*a, before, fake.image(0));
        if (!broken.empty()) {
          return std::string("mode ") + run.mode + ": " + broken;
        }
      }
      // Keys left over: the directory had no entry left to skip to.
      if (skipped > 0 &&
          fake.keys_left() >= keys.size() - static_cast<size_t>(skipped)) {
        break;
      }
    }
  }
  // The batch over the whole tree, which reads no key.
  for (char mode : {'a', 'l'}) {
    FakePlatform fake;
    fake.refuse_allocations_from(kLargestBlock);
    if (fake.add_image(bytes) == 0) return {};
    const DriveParameters* a = drive_a(fake);
    const std::vector<uint8_t> before = fake.image(0);
    PlatformScope scope(fake);
    RunOptions batch;
    batch.recursive = true;
    batch.all_mode = mode;
    const int status = run_zelk(fake.drives(), {"*.*"}, false, batch);
    if (status != 0 && status != 1 && status != 4) {
      return std::string("--all=") + mode + " ended with status " +
             std::to_string(status);
    }
    if (a != nullptr) {
      std::string broken = check_changes(*a, before, fake.image(0));
      if (!broken.empty()) return std::string("--all=") + mode + ": " + broken;
    }
  }
  return {};
}

std::string drive_lzh(const uint8_t* data, size_t size) {
  LzhHeader header;
  const LzhParse parsed = parse_lzh_header(data, size, header);
  const uint32_t length = lzh_header_length(data, size);
  if (parsed == LzhParse::kNeedMore && length != 0 && length <= size) {
    return "more bytes asked for than the header's length";
  }
  if (parsed == LzhParse::kValid) {
    if (header.header_bytes != length || length > size) {
      return "a header longer than its bytes";
    }
    if (header.level > 2 || header.header_bytes < kLzhShortestHeader ||
        header.name_bytes > kLzhNameBytes) {
      return "header fields out of range";
    }
    LzhHeader shorter;
    if (parse_lzh_header(data, length - 1, shorter) != LzhParse::kNeedMore) {
      return "a header judged without all of its bytes";
    }
  }
  // The decode stops at the limit even when the header claims 4 GB.
  constexpr uint64_t kLimit = 1 << 20;
  const LzhCheck check = check_lzh_member(data, size, kLimit);
  if (check.work > size + kLimit) return "decoded past the limit";
  if (check.crc_holds && parsed != LzhParse::kValid) {
    return "a member proven without a valid header";
  }
  return {};
}

std::string drive_undo(const uint8_t* data, size_t size) {
  MemoryStore store(undo_target_image());
  const std::vector<uint8_t> before = store.bytes();
  size_t restored = 0;
  std::string reason;
  const int status = revert_from_undo(store, data, size, restored, reason);
  if (status != 0) {
    if (store.bytes() != before) return "a refused undo file wrote";
    if (reason.empty()) return "a refusal without a reason";
    return "";
  }
  ParsedUndo parsed;
  if (!parse_undo_file(data, size, parsed, reason)) {
    return "a revert of a file the parser refuses";
  }
  if (restored != parsed.records.size()) return "a wrong count of blocks";
  std::vector<bool> saved(kUndoTargetBlocks, false);
  for (const UndoRecord& record : parsed.records) {
    if (record.block >= kUndoTargetBlocks) return "a block beyond the image";
    saved[record.block] = true;
    if (std::memcmp(store.bytes().data() + record.block * kUndoBlockBytes,
                    record.data, kUndoBlockBytes) != 0) {
      return "a block not written back as saved";
    }
  }
  for (size_t block = 0; block < kUndoTargetBlocks; ++block) {
    if (!saved[block] &&
        std::memcmp(store.bytes().data() + block * kUndoBlockBytes,
                    before.data() + block * kUndoBlockBytes,
                    kUndoBlockBytes) != 0) {
      return "a block the file does not hold changed";
    }
  }
  return "";
}

std::string drive_long_names(const uint8_t* data, size_t size) {
  // A directory of 2048 entries is larger than any root; beyond it the
  // input adds nothing but time.
  constexpr size_t kMaxEntries = 2048;
  const size_t count = std::min((size + 31) / 32, kMaxEntries);
  if (count == 0) return {};
  auto make_list = [&] {
    DirectoryList list;
    list.entry_count = static_cast<uint32_t>(count);
    list.entries.reset(new uint8_t[count * 32]());
    std::memcpy(list.entries.get(), data, std::min(size, count * 32));
    return list;
  };
  const DirectoryList list = make_list();
  int taken_checks = 0;
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (std::optional<LongName> live = live_long_name(list, i)) {
      if (live->slot_count == 0 || live->slot_count > kMaxLongNameSlots ||
          live->first_slot + live->slot_count != i) {
        return "a live long name out of place at " + std::to_string(i);
      }
    }
    std::optional<DeletedLongName> name = deleted_long_name(list, i);
    if (!name) continue;
    if (name->slot_count == 0 || name->slot_count > kMaxLongNameSlots ||
        name->first_slot + name->slot_count != i || name->text.empty() ||
        name->text.size() > name->slot_count * kLongNameSlotCharacters) {
      return "a deleted long name out of place at " + std::to_string(i);
    }
    std::u16string back;
    if (!utf8_to_utf16(utf16_to_utf8(name->text), back) || back != name->text) {
      return "a long name that UTF-8 does not carry at " + std::to_string(i);
    }
    DirectoryList restored = make_list();
    restore_long_name_slots(restored, *name);
    entry_bytes(restored, i)[kEntryName] =
        name->first_byte == kDeletedMark ? kEscapedDeletedMark
                                         : name->first_byte;
    std::optional<LongName> live = live_long_name(restored, i);
    if (!live || live->text != name->text ||
        live->first_slot != name->first_slot) {
      return "a restored long name does not read back at " +
             std::to_string(i);
    }
    if (taken_checks++ < 8) long_name_taken(restored, name->text);
  }
  return {};
}

std::string drive_keys(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  // Byte 0: bit 0 chooses a UTF-8 terminal; the rest are fed in chunks
  // whose lengths come from the following bits, a timeout after each.
  KeyDecoder decoder((data[0] & 1) != 0);
  const bool utf8 = (data[0] & 1) != 0;
  size_t fed = 0;
  bool plain = true;  // only ASCII without ESC so far
  std::string keys;
  unsigned chunk = (data[0] >> 1) + 1u;
  for (size_t i = 1; i < size; ++i) {
    decoder.feed(data[i]);
    ++fed;
    if (data[i] == 0x1B || data[i] >= 0x80) plain = false;
    while (decoder.has_key()) keys += static_cast<char>(decoder.take_key());
    if (fed % chunk == 0) {
      decoder.timeout();
      if (decoder.holding()) return "holding after a timeout";
      while (decoder.has_key()) keys += static_cast<char>(decoder.take_key());
    }
  }
  decoder.timeout();
  while (decoder.has_key()) keys += static_cast<char>(decoder.take_key());
  if (decoder.holding()) return "holding after a timeout";
  if (keys.size() > fed) return "more keys than bytes";
  if (plain && keys != std::string(reinterpret_cast<const char*>(data) + 1,
                                    size - 1)) {
    return "plain ASCII did not pass unchanged";
  }
  if (utf8) {
    // Every byte from 80h up is half-width kana or half of a CP932 pair.
    for (size_t i = 0; i < keys.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(keys[i]);
      if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
      if (!is_cp932_lead_byte(b) || i + 1 == keys.size() ||
          !is_cp932_trail_byte(static_cast<uint8_t>(keys[i + 1]))) {
        return "a key byte that is no CP932 character";
      }
      ++i;
    }
  }
  return {};
}

}  // namespace zelk::fuzz
