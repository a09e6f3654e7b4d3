/*
 * Finds a deleted folder's cluster chain, lists the entries it holds, asks whether to restore it
 * and puts the accepted chain into the FAT image. show_folder_look returns the chain it displayed,
 * and that same chain is what ask_folder_chain offers; it must not be empty by then, because its
 * first cluster is read without a check. Yes and Manual both end in apply_chain, while No and Quit
 * leave before it. Names travel as ShownPath, which keeps short-name bytes and UTF-16 long names
 * in separate pieces and converts each only on output.
 */
#include "dialog/folder_dialog.h"

#include <algorithm>

#include "console/utf16_text.h"
#include "dialog/listing_format.h"

#include <optional>

#include "chain/classify.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "volume/long_name.h"
#include "recover/chain_transaction.h"
#include "manual/manual_mode.h"
#include "os/cp932.h"
#include "os/platform.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// Deleted entries are listed too, since only the end mark, dot entries, long-name slots and volume
// labels are tested for. A screen of 25 lines leaves room for 21 entries; one of 6 or fewer still
// gets 2, which also keeps the subtraction from going below zero before the cast.
void show_entries(const Settings& settings, const DirectoryList& folder) {
  // Room for the entry's line and the questions below the list.
  const uint32_t room =
      settings.screen_lines > 6 ? static_cast<uint32_t>(settings.screen_lines - 4)
                                : 2;
  uint32_t shown = 0;
  uint32_t more = 0;
  for (uint32_t k = 0; k < folder.entry_count; ++k) {
    const uint8_t* e = entry_bytes(folder, k);
    // A first byte of 0 marks the end of a FAT directory, so whatever follows is not an entry.
    if (e[kEntryName] == 0) break;
    if (e[kEntryName] == '.' || is_long_name_slot(folder, k)) continue;
    if ((e[kEntryAttribute] & kAttributeVolume) != 0) continue;
    // With the room used up the loop runs on only to count, so that the closing line can give the
    // exact number left out.
    if (shown == room) {
      ++more;
      continue;
    }
    ++shown;
    put_text_direct("  ");
    for (char c : shown_name(folder, k).screen_bytes()) {
      put_data_direct(static_cast<uint8_t>(c));
    }
    if (is_folder_entry(folder, k)) put_text_direct("\\");
    put_text_direct("\n");
  }
  if (shown == 0) put_text_direct("  (no entries)\n");
  if (more != 0) {
    put_text_direct("  ... and ");
    put_text_direct(number_field(more, 0));
    put_text_direct(" more\n");
  }
}

}  // namespace

// Bytes join a preceding byte piece, so two byte pieces are never neighbours and utf8 decodes each
// run of bytes in one call.
ShownPath& ShownPath::append(std::string bytes) {
  if (!pieces_.empty() && !pieces_.back().long_name) {
    pieces_.back().bytes += bytes;
  } else {
    pieces_.push_back({false, std::move(bytes), {}});
  }
  return *this;
}

ShownPath& ShownPath::append_long_name(std::u16string name) {
  pieces_.push_back({true, {}, std::move(name)});
  return *this;
}

// Going through the other two appends keeps the joining rule at the seam: a leading byte piece of
// other merges into a trailing one here.
ShownPath& ShownPath::append(const ShownPath& other) {
  for (const Piece& piece : other.pieces_) {
    if (piece.long_name) {
      append_long_name(piece.text);
    } else {
      append(piece.bytes);
    }
  }
  return *this;
}

namespace {

// Kinds of a packed piece; a long name of units below 256 takes a byte a
// unit (most are ASCII).
constexpr char kPackedEnd = 0, kPackedBytes = 1, kPackedLong = 2,
               kPackedNarrowLong = 3;

// A length up to 254 takes one byte. From 255 on, 0xFF is written as a marker and the length
// follows in four bytes, lowest first: 300 becomes FF 2C 01 00 00. 255 itself needs the long form,
// as its single byte would read as the marker.
void pack_length(std::string& out, size_t units) {
  if (units < 0xFF) {
    out += static_cast<char>(units);
    return;
  }
  out += '\xFF';
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((units >> shift) & 0xFF);
  }
}

}  // namespace

// The length counts units, not bytes, so a wide long name takes twice that many bytes after it.
// Zero bytes inside a piece do no harm, because unpacked steps over the contents by length and
// looks for the end mark only where a kind is due.
void ShownPath::pack_into(std::string& out) const {
  for (const Piece& piece : pieces_) {
    if (!piece.long_name) {
      out += kPackedBytes;
      pack_length(out, piece.bytes.size());
      out += piece.bytes;
      continue;
    }
    const bool narrow = std::all_of(piece.text.begin(), piece.text.end(),
                                    [](char16_t unit) { return unit < 0x100; });
    out += narrow ? kPackedNarrowLong : kPackedLong;
    pack_length(out, piece.text.size());
    for (const char16_t unit : piece.text) {
      out += static_cast<char>(unit & 0xFF);
      if (!narrow) out += static_cast<char>(unit >> 8);
    }
  }
  out += kPackedEnd;
}

// at must be the offset of a kind byte. Input that is cut short ends the loop, and the pieces read
// until then are returned.
ShownPath ShownPath::unpacked(std::string_view packed, size_t at) {
  ShownPath path;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(packed[k]); };
  while (at + 2 <= packed.size() && packed[at] != kPackedEnd) {
    const char kind = packed[at++];
    size_t units = byte(at++);
    if (units == 0xFF) {
      if (packed.size() - at < 4) break;
      units = 0;
      for (int k = 0; k < 4; ++k) units |= size_t{byte(at + k)} << (8 * k);
      at += 4;
    }
    const size_t width = kind == kPackedLong ? 2 : 1;
    // Dividing the bytes left, rather than multiplying units, keeps a huge length from overflowing
    // and passing the test.
    if (units > (packed.size() - at) / width) break;
    if (kind == kPackedBytes) {
      path.append(std::string(packed.substr(at, units)));
    } else {
      std::u16string text(units, u'\0');
      for (size_t k = 0; k < units; ++k) {
        text[k] = width == 1 ? byte(at + k)
                             : static_cast<char16_t>(byte(at + 2 * k) |
                                                     (byte(at + 2 * k + 1) << 8));
      }
      path.append_long_name(std::move(text));
    }
    at += units * width;
  }
  return path;
}

void ShownPath::write_to_console() const {
  for (const Piece& piece : pieces_) {
    if (piece.long_name) {
      console.write_long_name(piece.text);
    } else {
      console.write_data(piece.bytes.data(), piece.bytes.size());
    }
  }
}

std::string ShownPath::utf8(const CodePage& page) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    out += utf16_to_utf8(piece.long_name ? piece.text
                                         : short_bytes_to_utf16(page, piece.bytes));
  }
  return out;
}

std::string ShownPath::screen_bytes() const {
  const bool utf8 = platform().utf8_locale();
  Cp932Codec codec;
  std::string out;
  for (const Piece& piece : pieces_) {
    if (!piece.long_name) {
      out += piece.bytes;
      continue;
    }
    const std::u16string& text = piece.text;
    for (size_t k = 0; k < text.size(); ++k) {
      char32_t c = text[k];
      // A surrogate pair becomes one character, and the extra step of k consumes its second half:
      // D83D DE00 gives 10000 + F400 + 200 = 1F600 hex. A pair that cannot be shown therefore
      // yields one "?", not two.
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < text.size() &&
          text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++k] - 0xDC00);
      }
      // Control codes never reach the screen from a name.
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        out += '?';
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        const std::string bytes = utf8 ? codec.from_unicode(c) : std::string();
        out += bytes.empty() ? std::string("?") : bytes;
      }
    }
  }
  return out;
}

ShownPath shown_name(const DirectoryList& list, uint32_t i) {
  std::optional<LongName> long_name = live_long_name(list, i);
  if (!long_name) {
    if (std::optional<DeletedLongName> deleted = deleted_long_name(list, i)) {
      long_name = std::move(*deleted);
    }
  }
  ShownPath shown;
  if (long_name) return shown.append_long_name(std::move(long_name->text));
  std::string name = format_entry_name(list, i);
  // The mark is tested on the stored byte, before real_first_byte. FAT stores a genuine leading E5
  // as 05, so a live name of that kind must not be taken for a deleted one once converted.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedMark) {
    name[0] = '?';
  } else if (!name.empty()) {
    name[0] = static_cast<char>(real_first_byte(static_cast<uint8_t>(name[0])));
  }
  return shown.append(std::move(name));
}

// With an uncertain first cluster the candidates are tried in order and the first that gives a
// non-empty chain wins. An empty chain comes back when none does.
FolderChain folder_chain_of(const DriveContext& context,
                            const DirectoryList& list, uint32_t i) {
  if (!first_cluster_uncertain(context, list, i)) {
    return find_folder_chain(context, entry_first_cluster(list, i),
                             list.first_cluster);
  }
  // The high word is lost, but a folder's "." names its whole first
  // cluster: the candidate that opens a folder there is the one.
  for (Cluster c : first_cluster_candidates(context, list, i)) {
    FolderChain chain = find_folder_chain(context, c, list.first_cluster);
    if (!chain.clusters.empty()) return chain;
  }
  return {};
}

std::string chain_end_note(const FolderChain& chain) {
  const std::string at =
      std::string(hex_field(chain.stop, cluster_digits(chain.stop))) + "H";
  switch (chain.end) {
    case ChainEnd::kInUse:
      return "the folder's chain stops at cluster " + at +
             ", which another file uses: any entries after it are lost";
    case ChainEnd::kVolumeEnd:
      return "the folder's chain reaches the end of the volume";
    case ChainEnd::kTooLong:
      return "the folder's chain is longer than a directory may be";
    default:
      return "";
  }
}

FolderChain show_folder_look(RecoveryContext& context,
                             const DirectoryList& list, uint32_t i) {
  FolderChain chain = folder_chain_of(context, list, i);
  // This return must precede front(), which needs at least one cluster.
  if (chain.clusters.empty()) return chain;
  DirectoryList folder;
  load_folder_chain(folder, context, chain.clusters.front(), chain.clusters);
  show_entries(settings_of(context), folder);
  free_directory(folder);
  const std::string note = chain_end_note(chain);
  if (!note.empty()) console << note << "\n";
  return chain;
}

void link_folder_chain(DriveContext& context, const FolderChain& chain) {
  apply_chain(context, proposed_chain(chain));
}

// Yes has no case of its own and falls to the default. A result of 0 means nothing was applied to
// the FAT image.
int ask_folder_chain(RecoveryContext& context, const FolderChain& chain) {
  const Cluster first = chain.clusters.front();
  const auto found = static_cast<uint32_t>(chain.clusters.size());
  highlight << "--" << hex_field(first, cluster_digits(first))
            << "H, folder of " << number_field(found, 0)
            << (found == 1 ? " cluster" : " clusters")
            << " (Yes/Manual/No/Quit)? >";
  switch (ask_choice("ymnq")) {
    case 'n':
      return 0;
    case 'q':
      throw ProgramExit{0};
    case 'm': {
      // The manual mode expects as many clusters as were found; what it
      // chains is the folder, whose size stays 0.
      const uint32_t size = found * context.cluster_bytes;
      read_and_classify(context, first, size);
      const ProposedChain manual = manual_mode(context, size, first);
      // Answering No here drops the manual chain before apply_chain, so the FAT image stays as it
      // was.
      if (manual.chained_bytes != 0) {
        highlight << "\ncreate half unremoved file? (Yes/No)>";
        if (ask_choice("yn") == 'n') return 0;
      }
      apply_chain(context, manual);
      return 1;
    }
    default:
      link_folder_chain(context, chain);
      return 1;
  }
}

}  // namespace zelk
