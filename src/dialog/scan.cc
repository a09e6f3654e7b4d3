#include "dialog/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/settings.h"
#include "console/streams.h"
#include "console/utf16_text.h"
#include "volume/dir_entry.h"
#include "volume/long_name.h"
#include "volume/paths.h"
#include "volume/sector_io.h"
#include "dialog/arguments.h"
#include "recover/copy_out.h"
#include "dialog/folder_dialog.h"
#include "dialog/listing_format.h"
#include "dialog/recovery_dialog.h"
#include "recover/write_back.h"
#include "os/byte_order.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

bool end_of_used_entries(const DirectoryList& list, uint32_t i) {
  return is_end_slot(entry_bytes(list, i));
}

// Room for an entry's line and a line end.
constexpr size_t kEntryLineRoom = 96;

// The fields have fixed widths, so the line is written in place, no length
// counted and no field formatted apart: a listing of a large directory
// spends its time here.
template <size_t N>
void put_text(char*& p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  p += N - 1;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two upper-case hex digits of each byte.
struct HexPairs {
  char text[256][2];
};

constexpr HexPairs hex_pairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  HexPairs pairs{};
  for (unsigned b = 0; b < 256; ++b) {
    pairs.text[b][0] = kDigits[b >> 4];
    pairs.text[b][1] = kDigits[b & 15];
  }
  return pairs;
}

constexpr HexPairs kHexPairs = hex_pairs();

// Exactly digits (4 or 8) upper-case hex digits of the low digits nibbles,
// a byte at a time.
void put_hex(char*& p, uint32_t value, int digits) {
  if (digits == 8) {
    std::memcpy(p, kHexPairs.text[value >> 24], 2);
    std::memcpy(p + 2, kHexPairs.text[(value >> 16) & 0xFF], 2);
    p += 4;
  }
  std::memcpy(p, kHexPairs.text[(value >> 8) & 0xFF], 2);
  std::memcpy(p + 2, kHexPairs.text[value & 0xFF], 2);
  p += 4;
}

// The six attribute columns of each combination of the low six bits.
struct AttributeColumns {
  char text[64][6];
};

constexpr AttributeColumns attribute_columns() {
  constexpr uint8_t kBits[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  constexpr char kLetters[6] = {'a', 'd', 'v', 's', 'h', 'o'};
  AttributeColumns columns{};
  for (unsigned bits = 0; bits < 64; ++bits) {
    for (unsigned k = 0; k < 6; ++k) {
      columns.text[bits][k] = (bits & kBits[k]) != 0 ? kLetters[k] : '-';
    }
  }
  return columns;
}

constexpr AttributeColumns kAttributeColumns = attribute_columns();

// Bit k set where byte k of the entry's 11-byte name is a space
// (spaces), and where it is one the console masks, below 20h or 7Fh
// (masked).
struct NameBytes {
  unsigned spaces;
  unsigned masked;
};

NameBytes name_bytes(const uint8_t* entry) {
#if defined(__SSE2__)
  constexpr unsigned kName = 0x7FF;
  // Sixteen bytes of the 32-byte entry at once.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
  const __m128i below_space =
      _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i del = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F));
  const __m128i spaces = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  return {static_cast<unsigned>(_mm_movemask_epi8(spaces)) & kName,
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below_space, del))) &
              kName};
#else
  NameBytes found{0, 0};
  for (unsigned k = 0; k < 11; ++k) {
    if (entry[k] == ' ') found.spaces |= 1u << k;
    if (entry[k] < 0x20 || entry[k] == 0x7F) found.masked |= 1u << k;
  }
  return found;
#endif
}

// entry_is_recoverable with what it asks of the drive and the list taken
// once, for a listing that asks it of every entry: on a FAT with nothing
// drafted (a listing's case) a cluster is free by its FAT entry and the
// clusters in use alone.
class RecoverableEntries {
 public:
  RecoverableEntries(const DriveContext& context, const DirectoryList& list)
      : context_(context),
        fat_(context.free_clusters == nullptr && context.draft.empty()
                 ? context.fat.get()
                 : nullptr),
        highest_(highest_cluster_number(context)),
        high_word_(fat_entry_ops(list.fat_type).cluster_high_word) {}

  // Entry e is recoverable; uncertain gets first_cluster_uncertain.
  bool recoverable(const uint8_t* e, bool& uncertain) const {
    uncertain = false;
    if (!is_deleted_slot(e)) return false;
    // Long-name slots and volume labels own no clusters, whatever their
    // cluster field holds; a long-name slot has the volume bit too.
    if ((e[kEntryAttribute] & kAttributeVolume) != 0) return false;
    const Cluster low = load_le16(e + kEntryFirstCluster);
    if (!high_word_) return free(low);
    const Cluster high = load_le16(e + kEntryFirstClusterHigh);
    if (high != 0 || highest_ <= 0xFFFF) return free((high << 16) | low);
    // The candidates of a lost high word, without a list made of them.
    uncertain = true;
    for (uint64_t c = low; c <= highest_; c += 0x10000) {
      if (c >= 2 && free(static_cast<Cluster>(c))) return true;
    }
    return false;
  }

 private:
  // cluster_is_free: it refuses an empty file's cluster 0, the damaged
  // entry's cluster 1 or one in the FAT's slack, and a cluster of the
  // loaded directory, which is in use whatever its FAT entry says.
  bool free(Cluster n) const {
    if (fat_ == nullptr) return cluster_is_free(context_, n);
    return n >= 2 && n <= highest_ && fat_->get(n) == kFreeCluster &&
           !reserved(n);
  }

  // is_reserved_cluster, asked of the sets only outside the clusters last
  // found in neither.
  bool reserved(Cluster n) const {
    if (n >= clear_first_ && n <= clear_last_) return false;
    Cluster first = 0;
    Cluster last = 0;
    if (context_.directory_cluster.contains(n, first, last)) return true;
    Cluster live_first = 0;
    Cluster live_last = 0;
    if (context_.live_cluster.contains(n, live_first, live_last)) return true;
    clear_first_ = std::max(first, live_first);
    clear_last_ = std::min(last, live_last);
    return false;
  }

  const DriveContext& context_;
  const FatTable* fat_;
  Cluster highest_;
  bool high_word_;
  // Clusters in neither set of clusters in use (none at first).
  mutable Cluster clear_first_ = 1;
  mutable Cluster clear_last_ = 0;
};

// deleted_long_name finds none unless the slot before is a deleted
// long-name slot: most entries of a listing need not ask it.
bool may_have_deleted_long_name(const DirectoryList& list, uint32_t i) {
  if (i == 0) return false;
  const uint8_t* slot = list.entries.get() + size_t{i - 1} * kDirEntryBytes;
  return is_deleted_slot(slot) &&
         (slot[kEntryAttribute] & kAttributeLongNameMask) == kAttributeLongName;
}

// The listing's lines, each made from the one before: the name and the
// cluster change from entry to entry, while a field whose bytes equal
// those of the entry before (files deleted together share a date, a size,
// attributes) is copied as it was formatted.
class EntryLines {
 public:
  EntryLines() { std::memcpy(last_, kColumns, kColumnsLength); }

  // The entry's line into out (kEntryLineRoom bytes), its name masked as
  // console data; returns its length. uncertain: the first cluster's high
  // word is lost (first_cluster_uncertain), which the caller knows already.
  size_t format(const DirectoryList& list, uint32_t i, bool uncertain,
                char* __restrict out) {
    // The columns after the name as the line before left them, from
    // last_, which this call has not written yet (a wide load of bytes
    // just stored waits for the stores); a field that changed goes into
    // both.
    std::memcpy(out + 12, last_ + 12, kColumnsLength - 12);
    const uint8_t* raw = list.entries.get() + size_t{i} * kDirEntryBytes;
    // The name is at most 8 + 1 + 3 characters: padded, never cut.
    const NameBytes name_bytes_found = name_bytes(raw);
    if (name_bytes_found.masked == 0) {
      // Most names hold no byte 0 and nothing to mask: the name and its
      // extension end at their first space.
      const size_t base = std::countr_zero(name_bytes_found.spaces | 0x100u);
      const size_t extension =
          std::countr_zero((name_bytes_found.spaces >> 8) | 0x8u);
      // The twelve columns are made in registers, column k in bits 8k:
      // bytes put together in memory a few at a time and read back whole
      // wait for the stores. after is what follows the base: the dot and
      // the extension, then spaces.
      uint64_t after = 0x2020202020202020u;
      if (extension != 0) {
        const uint64_t bytes = raw[8] | (raw[9] << 8) | (raw[10] << 16);
        const uint64_t keep = (uint64_t{1} << (8 * extension)) - 1;
        after = 0x202020202020202Eu & ~(keep << 8);
        after |= (bytes & keep) << 8;
      }
      const uint64_t head = load_le64(raw);
      uint64_t low = after;
      uint64_t high = 0x20202020u;
      if (base == 8) {
        low = head;
        high = after & 0xFFFFFFFFu;
      } else if (base != 0) {
        const uint64_t keep = (uint64_t{1} << (8 * base)) - 1;
        low = (head & keep) | (after << (8 * base));
        // Columns 8 to 11 take what of after passed column 7.
        const uint64_t taken = base >= 4 ? 0xFFFFFFFFu : keep;
        high = ((after >> (8 * (8 - base))) & taken) | (0x20202020u & ~taken);
      }
      store_le64(reinterpret_cast<uint8_t*>(out), low);
      store_le32(reinterpret_cast<uint8_t*>(out) + 8, static_cast<uint32_t>(high));
    } else {
      std::memcpy(out, "            ", 12);
      char entry_name[13];
      const size_t length = format_entry_name(list, i, entry_name);
      // A name byte 0 ends the name as it is shown.
      size_t shown = 0;
      while (shown < length && entry_name[shown] != '\0') ++shown;
      std::memcpy(out, entry_name, shown);
      console.mask_data(out, 12);
    }
    if (static_cast<uint8_t>(out[0]) == kDeletedMark) out[0] = '?';

    const unsigned attributes = raw[kEntryAttribute] & 0x3Fu;
    if (attributes != last_attributes_) {
      last_attributes_ = attributes;
      std::memcpy(out + 14, kAttributeColumns.text[attributes], 6);
      std::memcpy(last_ + 14, kAttributeColumns.text[attributes], 6);
    }

    const uint32_t size = load_le32(raw + kEntrySize);
    if (size != last_size_) {
      last_size_ = size;
      put_size(out, size);
      put_size(last_, size);
    }

    // The time and the date lie side by side.
    const uint32_t when = load_le32(raw + kEntryTime);
    if (when != last_when_) {
      last_when_ = when;
      const auto date = static_cast<uint16_t>(when >> 16);
      const auto time = static_cast<uint16_t>(when);
      put_date_time(out, date, time);
      put_date_time(last_, date, time);
    }

    char* p = out + kColumnsLength;
    const Cluster first = short_entry_cluster(raw, list.fat_type);
    if (uncertain) {
      // Only the low word is known.
      put_text(p, "????");
      put_hex(p, first, 4);
    } else {
      put_hex(p, first, cluster_digits(first));
    }
    put_text(p, "H  ");
    return static_cast<size_t>(p - out);
  }


 private:
  // The columns up to the cluster number; the fields go into their places.
  static constexpr char kColumns[] =
      "            "  // name
      "  ------"      // attributes
      "          "    // size
      "  00/00/00  00:00:00  cluster:";
  static constexpr size_t kColumnsLength = sizeof kColumns - 1;
  static_assert(kColumnsLength == 60);

  // Right-aligned in the ten places up to column 30, which hold every
  // 32-bit size.
  static void put_size(char* out, uint32_t size) {
    std::memcpy(out + 20, "          ", 10);
    char* digit = out + 30;
    while (size >= 100) {
      digit -= 2;
      std::memcpy(digit, kDigitPairs + 2 * (size % 100), 2);
      size /= 100;
    }
    if (size >= 10) {
      digit -= 2;
      std::memcpy(digit, kDigitPairs + 2 * size, 2);
    } else {
      *--digit = static_cast<char>('0' + size);
    }
  }

  static void put_date_time(char* out, unsigned date, unsigned time) {
    // Only the year may pass 99; every other field is below 100 as masked.
    std::memcpy(out + 32, kDigitPairs + 2 * (((date >> 9) + 80u) % 100), 2);
    std::memcpy(out + 35, kDigitPairs + 2 * ((date >> 5) & 0x0Fu), 2);
    std::memcpy(out + 38, kDigitPairs + 2 * (date & 0x1Fu), 2);
    std::memcpy(out + 42, kDigitPairs + 2 * (time >> 11), 2);
    std::memcpy(out + 45, kDigitPairs + 2 * ((time >> 5) & 0x3Fu), 2);
    std::memcpy(out + 48, kDigitPairs + 2 * ((time & 0x1Fu) * 2), 2);
  }

  // The columns up to the cluster as the line before has them.
  char last_[kColumnsLength];
  // Wider than the fields, so that the first entry matches none.
  uint64_t last_attributes_ = UINT64_MAX;
  uint64_t last_size_ = UINT64_MAX;
  uint64_t last_when_ = UINT64_MAX;
};

// The entry's line into out (kEntryLineRoom bytes); returns its length.
size_t format_entry_line(const DirectoryList& list, uint32_t i, bool uncertain,
                         char* out) {
  EntryLines lines;
  return lines.format(list, i, uncertain, out);
}

// Short names of another code page are shown as what they are on a UTF-8
// locale; elsewhere their bytes go as they lie, as those of code page 932.
bool name_in_code_page(const Settings& settings) {
  return settings.short_names.single_byte() && platform().utf8_locale();
}

// A formatted line to the console, its 12 name columns converted when they
// are of another code page.
void write_entry_columns(const Settings& settings, const char* line,
                         size_t length) {
  if (!name_in_code_page(settings)) {
    console.write(line, length);
    return;
  }
  console.write_long_name(
      code_page_to_utf16(settings.short_names, std::string_view(line, 12)));
  console.write(line + 12, length - 12);
}

// The long name after the DOS columns, as mdir shows it.
void write_long_name_column(const std::optional<DeletedLongName>& long_name) {
  if (!long_name) return;
  console.write_long_name(long_name->text);
  console << "  ";
}

void list_for_scripts(DriveContext& context, DirectoryList& list,
                      const PathSpec& path) {
  std::string directory(1, static_cast<char>('A' + path.drive));
  directory += ':';
  directory += path.directory;
  if (directory.back() != '\\') directory += '\\';
  directory = utf16_to_utf8(
      short_bytes_to_utf16(settings_of(context).short_names, directory));
  write_listing_header(false);
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (end_of_used_entries(list, i)) break;
    if (!entry_is_recoverable(context, list, i)) continue;
    write_listing_record(context, list, i, directory, false);
    count_match(context);
  }
  free_directory(list);
  close_drive(context);
}

}  // namespace

bool long_name_matches(const DirectoryList& list, uint32_t i,
                       const std::u16string& pattern) {
  if (pattern.empty()) return false;
  std::optional<DeletedLongName> name = deleted_long_name(list, i);
  return name && wildcard_match(pattern, name->text);
}

void refuse_read_only_drive(DriveMap& drives, int drive) {
  std::string image;
  std::string reason;
  if (drives.writable(drive, image, reason)) return;
  console << "zelk: " << image.c_str() << " cannot be written ("
          << reason.c_str()
          << "); use --copy-to=DIR to recover the files into the folder DIR "
             "without writing to it\n";
  throw ProgramExit{1};
}

bool entry_is_recoverable(const DriveContext& context,
                          const DirectoryList& list, uint32_t i) {
  bool uncertain = false;
  return RecoverableEntries(context, list).recoverable(entry_bytes(list, i),
                                                       uncertain);
}

namespace {

OpenedArgument resolve(DriveMap& drives, const Settings& settings,
                       const char* argument) {
  OpenedArgument opened;
  opened.forms = argument_forms(drives, settings, argument);
  // "/" separates as "\" does; no Shift-JIS byte pair holds 2Fh.
  std::replace(opened.forms.short_form.begin(), opened.forms.short_form.end(),
               '/', '\\');
  parse_path(opened.path, drives, opened.forms.short_form.c_str());
  return opened;
}

}  // namespace

OpenedArgument open_argument(DriveMap& drives, Settings& settings,
                             const char* argument, DriveContext& context,
                             DirectoryList& list) {
  OpenedArgument opened = resolve(drives, settings, argument);
  open_drive(context, drives, opened.path.drive);
  context.settings = &settings;
  load_directory(list, context, opened.path.directory,
                 opened.forms.long_directories);
  return opened;
}

OpenedArgument open_argument(DriveMap& drives, Settings& settings,
                             const char* argument, RecoveryContext& context,
                             DirectoryList& list, CopyOut* copy_out) {
  OpenedArgument opened = resolve(drives, settings, argument);
  open_drive_with_buffers(context, drives, opened.path.drive);
  context.settings = &settings;
  if (copy_out == nullptr) refuse_read_only_drive(drives, context.drive);
  load_directory(list, context, opened.path.directory,
                 opened.forms.long_directories);
  if (copy_out != nullptr) claim_again(*copy_out, context);
  return opened;
}

namespace {

// The argument's last part, no wildcard in it, names a live directory of
// the list (by its short or long name).
// The same for entries from `from` on (a piece of the directory); ended
// set at an end slot.
bool names_live_directory(const DirectoryList& list, const OpenedArgument& opened,
                          uint32_t from, bool& ended) {
  const char* name = opened.path.file_name;
  if (*name == '\0' || std::strpbrk(name, "*?") != nullptr) return false;
  for (uint32_t i = from; i < list.entry_count; ++i) {
    const uint8_t* bytes = entry_bytes(list, i);
    if (bytes[kEntryName] == 0) {
      ended = true;
      break;
    }
    if (bytes[kEntryName] == kDeletedMark || bytes[kEntryName] == '.') continue;
    if (is_long_name_slot(list, i) || !is_folder_entry(list, i)) continue;
    std::string short_name = format_entry_name(list, i);
    std::string wanted = name;
    for (char& c : wanted) c = static_cast<char>(upper_ascii(static_cast<uint8_t>(c)));
    if (short_name == wanted) return true;
    const std::optional<LongName> long_name = live_long_name(list, i);
    if (long_name && !opened.forms.long_name.empty() &&
        equal_without_case(long_name->text, opened.forms.long_name)) {
      return true;
    }
  }
  return false;
}

bool names_live_directory(const DirectoryList& list, const OpenedArgument& opened) {
  bool ended = false;
  return names_live_directory(list, opened, 0, ended);
}

bool g_deleted_below = false;

// Live subdirectories below the list, a bounded number of them, hold a
// deleted entry that a listing with --recursive would show.
bool deleted_entries_below(DriveContext& context, const DirectoryList& list,
                           int depth, int& budget) {
  if (depth > 8) return false;
  std::vector<Cluster> subdirectories;
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    const uint8_t* bytes = entry_bytes(list, i);
    if (bytes[kEntryName] == 0) break;
    if (bytes[kEntryName] == kDeletedMark || bytes[kEntryName] == '.') continue;
    if (is_long_name_slot(list, i) || !is_folder_entry(list, i)) continue;
    const Cluster first = entry_first_cluster(list, i);
    if (first >= 2 && first <= highest_cluster_number(context)) {
      subdirectories.push_back(first);
    }
  }
  for (Cluster first : subdirectories) {
    if (--budget < 0) return false;
    DirectoryList below;
    load_subdirectory(below, context, first);
    bool found = false;
    for (uint32_t i = 0; i < below.entry_count && !found; ++i) {
      if (entry_bytes(below, i)[kEntryName] == 0) break;
      found = entry_is_recoverable(context, below, i);
    }
    if (!found) found = deleted_entries_below(context, below, depth + 1, budget);
    free_directory(below);
    if (found) return true;
  }
  return false;
}

// The argument with a closing backslash.
std::string as_directory(const char* argument) {
  std::string text = argument;
  if (text.empty() || (text.back() != '\\' && text.back() != '/')) text += '\\';
  return text;
}

}  // namespace

bool listing_missed_entries_below() { return g_deleted_below; }

OpenedArgument open_listing_argument(DriveMap& drives, Settings& settings,
                                     const char* argument,
                                     DriveContext& context,
                                     DirectoryList& list) {
  OpenedArgument opened =
      open_argument(drives, settings, argument, context, list);
  if (!names_live_directory(list, opened)) return opened;
  free_directory(list);
  close_drive(context);
  context = DriveContext{};
  list = DirectoryList{};
  const std::string inside = as_directory(argument);
  return open_argument(drives, settings, inside.c_str(), context, list);
}

namespace {

// A directory that locate_directory left unread, read a piece at a time
// into one small block: the pages of a 2 MB block took longer to be given
// to the program than its bytes to be read. Each piece keeps the slots
// before it that a long name may take, so that entry j of piece() is the
// directory's entry base() + j.
class DirectoryPieces {
 public:
  DirectoryPieces(const DriveContext& context, const DirectoryList& whole)
      : context_(context), whole_(whole) {
    constexpr size_t kPieceBytes = 64 * 1024;
    per_piece_ = std::max<size_t>(1, kPieceBytes / context.cluster_bytes);
    const size_t bytes =
        kKept * kDirEntryBytes + per_piece_ * size_t{context.cluster_bytes};
    piece_.entries = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    piece_.fat_type = whole.fat_type;
    piece_.first_cluster = whole.first_cluster;
  }

  // The next piece; false after the last.
  bool next() {
    if (next_cluster_ >= whole_.clusters.size()) return false;
    const uint32_t kept = std::min(kKept, piece_.entry_count);
    uint8_t* entries = piece_.entries.get();
    std::memmove(entries,
                 entries + size_t{piece_.entry_count - kept} * kDirEntryBytes,
                 size_t{kept} * kDirEntryBytes);
    base_ += piece_.entry_count - kept;
    const size_t count =
        std::min(per_piece_, whole_.clusters.size() - next_cluster_);
    const auto from = whole_.clusters.begin() + static_cast<ptrdiff_t>(next_cluster_);
    part_.assign(from, from + static_cast<ptrdiff_t>(count));
    read_cluster_chain(context_, entries + size_t{kept} * kDirEntryBytes, part_);
    next_cluster_ += count;
    first_ = kept;
    piece_.entry_count = kept + static_cast<uint32_t>(
                                    count * context_.cluster_bytes / kDirEntryBytes);
    return true;
  }

  const DirectoryList& piece() const { return piece_; }
  // The piece's first entry not in the piece before.
  uint32_t first() const { return first_; }

 private:
  static constexpr uint32_t kKept = kMaxLongNameSlots;
  const DriveContext& context_;
  const DirectoryList& whole_;
  DirectoryList piece_;
  std::vector<Cluster> part_;
  size_t per_piece_ = 1;
  size_t next_cluster_ = 0;
  uint32_t base_ = 0;
  uint32_t first_ = 0;
};

// open_listing_argument for the text listing: a directory of clusters is
// left unread (list.entries null) and read here once in pieces, for its
// live entries' clusters and a live directory the last part names.
OpenedArgument open_listing_in_pieces(DriveMap& drives, Settings& settings,
                                      const char* argument,
                                      DriveContext& context,
                                      DirectoryList& list) {
  OpenedArgument opened = resolve(drives, settings, argument);
  open_drive(context, drives, opened.path.drive);
  context.settings = &settings;
  locate_directory(list, context, opened.path.directory,
                   opened.forms.long_directories);
  bool names_directory = false;
  if (list.entries != nullptr) {
    names_directory = names_live_directory(list, opened);
  } else {
    // Every piece is read, past the end slot too, as a whole load reads
    // them: a cluster that cannot be read ends the program before the
    // listing begins.
    DirectoryPieces pieces(context, list);
    bool live_ended = false;
    bool names_ended = false;
    while (pieces.next()) {
      const DirectoryList& piece = pieces.piece();
      if (!live_ended) live_ended = !mark_live_clusters(piece, pieces.first(), context);
      if (!names_directory && !names_ended) {
        names_directory =
            names_live_directory(piece, opened, pieces.first(), names_ended);
      }
    }
  }
  if (!names_directory) return opened;
  free_directory(list);
  close_drive(context);
  context = DriveContext{};
  list = DirectoryList{};
  const std::string inside = as_directory(argument);
  return open_listing_in_pieces(drives, settings, inside.c_str(), context, list);
}

}  // namespace

void list_deleted(DriveMap& drives, Settings& settings, const char* argument) {
  g_deleted_below = false;
  DriveContext context;
  DirectoryList list;
  if (listing_format() != ListingFormat::kText) {
    const OpenedArgument opened =
        open_listing_argument(drives, settings, argument, context, list);
    list_for_scripts(context, list, opened.path);
    return;
  }
  open_listing_in_pieces(drives, settings, argument, context, list);
  const uint32_t matched_before = settings.match_count;
  const RecoverableEntries recoverable(context, list);
  const bool in_code_page = name_in_code_page(settings);
  EntryLines lines;
  ConsoleBlock block;
  // Entries from `from` on; false at an end slot.
  const auto list_entries = [&](const DirectoryList& piece, uint32_t from) {
    for (uint32_t i = from; i < piece.entry_count; ++i) {
      const uint8_t* e = piece.entries.get() + size_t{i} * kDirEntryBytes;
      if (is_end_slot(e)) return false;
      bool uncertain = false;
      if (!recoverable.recoverable(e, uncertain)) continue;
      count_match(context);
      if (in_code_page) {
        block.flush();
        print_entry_line(context, piece, i);
        console << "\n";
        continue;
      }
      char* line = block.reserve(kEntryLineRoom);
      const size_t n = lines.format(piece, i, uncertain, line);
      if (may_have_deleted_long_name(piece, i)) {
        const std::optional<DeletedLongName> long_name =
            deleted_long_name(piece, i);
        if (long_name) {
          // The long name goes out through its own conversion, after the
          // columns gathered so far.
          block.commit(n);
          block.flush();
          write_long_name_column(long_name);
          console << "\n";
          continue;
        }
      }
      line[n] = '\n';
      block.commit(n + 1);
    }
    return true;
  };
  if (list.entries != nullptr) {
    list_entries(list, 0);
  } else {
    DirectoryPieces pieces(context, list);
    while (pieces.next() && list_entries(pieces.piece(), pieces.first())) {
    }
    // What follows looks through the whole directory.
    if (settings.match_count == matched_before) {
      load_subdirectory(list, context, list.first_cluster);
    }
  }
  block.flush();
  if (settings.match_count == matched_before) {
    int budget = 256;
    if (deleted_entries_below(context, list, 0, budget)) g_deleted_below = true;
  }
  free_directory(list);
  close_drive(context);
}

void scan_argument(DriveMap& drives, Settings& settings, const char* argument,
                   CopyOut* copy_out) {
  RecoveryContext context;
  DirectoryList list;
  const OpenedArgument opened =
      open_argument(drives, settings, argument, context, list, copy_out);
  const PathSpec& path = opened.path;
  const ArgumentForms& forms = opened.forms;
  uint8_t proposed = upper_ascii(static_cast<uint8_t>(path.file_name[0]));
  // Once for the directory: built per offer, declining every entry of a
  // large folder took time in the square of its size.
  std::optional<FirstClusterIndex> rivals;
  for (uint32_t i = 0; i < list.entry_count; ++i) {
    if (end_of_used_entries(list, i)) break;
    if (!entry_is_recoverable(context, list, i)) continue;
    if (!match_name(list, path.file_name, i) &&
        !long_name_matches(list, i, forms.long_name)) {
      continue;
    }
    count_match(context);
    if (!rivals) rivals.emplace(list);
    offer_entry(context, list, i, proposed, copy_out, nullptr, nullptr, &*rivals);
  }
  free_directory(list);
  close_drive(context);
}

bool offer_entry(RecoveryContext& context, DirectoryList& list, uint32_t i,
                 uint8_t proposed, CopyOut* copy_out, CopyFolder* folder,
                 std::string* copied_to, const FirstClusterIndex* rivals) {
  set_names_free_of_the_volume(copy_out != nullptr);
  OfferSnapshot snapshot = take_offer_snapshot(context, list, i);
  // Read before the dialog restores the slots.
  const std::optional<DeletedLongName> long_name = deleted_long_name(list, i);
  if (recover_entry(context, list, i, proposed, rivals) != 1) {
    restore_offer(context, list, snapshot);
    if (copy_out != nullptr) claim_again(*copy_out, context);
    return false;
  }
  if (copy_out != nullptr) {
    const std::string written = copy_out_entry(
        *copy_out, context, list, i,
        long_name ? utf16_to_utf8(long_name->text) : std::string(), folder);
    if (copied_to != nullptr) *copied_to = written;
    remember_live_name(list, i);
    remember_live_long_name(list, i);
    console << "done. copied to ";
    // A long name is UTF-8, a short name too on a UTF-8 locale; elsewhere
    // it is Shift-JIS, as on the disk.
    if (long_name || platform().utf8_locale()) {
      console.write_utf8_data(written);
    } else {
      console << written.c_str();
    }
    console << "\n";
  } else {
    write_recovered_entry(context, list, snapshot);
    remember_live_name(list, i);
    remember_live_long_name(list, i);
    console << "done.\n";
  }
  return true;
}

void print_entry_line(const DriveContext& context, const DirectoryList& list,
                      uint32_t i) {
  char line[kEntryLineRoom];
  write_entry_columns(
      settings_of(context), line,
      format_entry_line(list, i, first_cluster_uncertain(context, list, i),
                        line));
  write_long_name_column(deleted_long_name(list, i));
}

}  // namespace zelk
