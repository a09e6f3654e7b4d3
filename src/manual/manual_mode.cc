#include "manual/manual_mode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "chain/classify.h"
#include "chain/free_clusters.h"
#include "console/fields.h"
#include "console/prompts.h"
#include "console/settings.h"
#include "console/streams.h"
#include "volume/chain_draft.h"
#include "manual/boundary_view.h"
#include "manual/photo_preview.h"
#include "manual/string_search.h"
#include "os/platform.h"

namespace zelk {
namespace {

// The ten letters and ^L, ^I (TAB), ^S, ^Z.
constexpr const char* kDialogKeys = "ynptsdchqg\x0c\t\x13\x1a";
// Ctrl with a letter sends the letter's place in the alphabet: L is the 12th, so 0Ch. The same
// four codes stand in kDialogKeys, the list given to wait_choice(), so a key must be changed in
// both places.
constexpr char kRedrawKey = 0x0C;
constexpr char kIgnoreSkipKey = 0x09;
constexpr char kIgnoreSizeKey = 0x13;
constexpr char kShellKey = 0x1A;

// The help is Shift-JIS (code page 932); each line's text is in the comment
// above its bytes.
constexpr const char* kManualHelp[] = {
    // \tMANUAL MODE の使い方。\n
    "\tMANUAL MODE \x82\xCC\x8Eg\x82\xA2\x95\xFB\x81" "B\n",
    // 　　Yes    このクラスタは正しいので次へ処理を進める\n
    "\x81@\x81@Yes    \x82\xB1\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xCD\x90\xB3\x82\xB5\x82\xA2\x82\xCC\x82\xC5\x8E\x9F\x82\xD6\x8F\x88\x97\x9D\x82\xF0\x90i\x82\xDF\x82\xE9\n",
    // 　　Next   次のクラスタを探す\n
    "\x81@\x81@Next   \x8E\x9F\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xF0\x92T\x82\xB7\n",
    // 　　Prev   一つ前のクラスタを探す\n
    "\x81@\x81@Prev   \x88\xEA\x82\xC2\x91O\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xF0\x92T\x82\xB7\n",
    // 　　Top    最初のクラスタを探す\n
    "\x81@\x81@Top    \x8D\xC5\x8F\x89\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xF0\x92T\x82\xB7\n",
    // 　　Disp   クラスタの全内容を表示する\n
    "\x81@\x81@Disp   \x83N\x83\x89\x83X\x83^\x82\xCC\x91S\x93\xE0\x97" "e\x82\xF0\x95\\\x8E\xA6\x82\xB7\x82\xE9\n",
    // 　　Search ある文字列を含んだクラスタを現在のクラスタ以降から探し出す\n
    "\x81@\x81@Search \x82\xA0\x82\xE9\x95\xB6\x8E\x9A\x97\xF1\x82\xF0\x8A\xDC\x82\xF1\x82\xBE\x83N\x83\x89\x83X\x83^\x82\xF0\x8C\xBB\x8D\xDD\x82\xCC\x83N\x83\x89\x83X\x83^\x88\xC8\x8D~\x82\xA9\x82\xE7\x92T\x82\xB5\x8Fo\x82\xB7\n",
    // 　　Cancel 一回前の Yes の選択を元に戻す\n
    "\x81@\x81@Cancel \x88\xEA\x89\xF1\x91O\x82\xCC Yes \x82\xCC\x91I\x91\xF0\x82\xF0\x8C\xB3\x82\xC9\x96\xDF\x82\xB7\n",
    // 　　Quit   zelk の処理を中止する\n
    "\x81@\x81@Quit   zelk \x82\xCC\x8F\x88\x97\x9D\x82\xF0\x92\x86\x8E~\x82\xB7\x82\xE9\n",
    //     ^I     ignore skip cluster         G      go cluster\n
    "    ^I     ignore skip cluster         G      go cluster\n",
    //     ^S     ignore file size            ^Z     dos escape\n
    "    ^S     ignore file size            ^Z     dos escape\n",
    // \t\n
    "\t\n",
    //     クラスタのつなぎ目（線の上と下）が正しくつながる場合には y を押してゆ\n
    "    \x83N\x83\x89\x83X\x83^\x82\xCC\x82\xC2\x82\xC8\x82\xAC\x96\xDA\x81i\x90\xFC\x82\xCC\x8F\xE3\x82\xC6\x89\xBA\x81j\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC2\x82\xC8\x82\xAA\x82\xE9\x8F\xEA\x8D\x87\x82\xC9\x82\xCD y \x82\xF0\x89\x9F\x82\xB5\x82\xC4\x82\xE4\n",
    //     けば復活できます。まちがえて y を押した場合には c で一つ前に戻れます。\n
    "    \x82\xAF\x82\xCE\x95\x9C\x8A\x88\x82\xC5\x82\xAB\x82\xDC\x82\xB7\x81" "B\x82\xDC\x82\xBF\x82\xAA\x82\xA6\x82\xC4 y \x82\xF0\x89\x9F\x82\xB5\x82\xBD\x8F\xEA\x8D\x87\x82\xC9\x82\xCD c \x82\xC5\x88\xEA\x82\xC2\x91O\x82\xC9\x96\xDF\x82\xEA\x82\xDC\x82\xB7\x81" "B\n",
    // \n
    "\n",
    //     クラスタのつなぎ目が不自然な場合は、\n
    "    \x83N\x83\x89\x83X\x83^\x82\xCC\x82\xC2\x82\xC8\x82\xAC\x96\xDA\x82\xAA\x95s\x8E\xA9\x91R\x82\xC8\x8F\xEA\x8D\x87\x82\xCD\x81" "A\n",
    //     (1) n を次々に押していって正しいクラスタを探す。この時、まちがえて進み\n
    "    (1) n \x82\xF0\x8E\x9F\x81X\x82\xC9\x89\x9F\x82\xB5\x82\xC4\x82\xA2\x82\xC1\x82\xC4\x90\xB3\x82\xB5\x82\xA2\x83N\x83\x89\x83X\x83^\x82\xF0\x92T\x82\xB7\x81" "B\x82\xB1\x82\xCC\x8E\x9E\x81" "A\x82\xDC\x82\xBF\x82\xAA\x82\xA6\x82\xC4\x90i\x82\xDD\n",
    //        すぎたら、p で戻る。\n
    "       \x82\xB7\x82\xAC\x82\xBD\x82\xE7\x81" "Ap \x82\xC5\x96\xDF\x82\xE9\x81" "B\n",
    //     (2) t で一度ディスク先頭のクラスタに戻ってから、n で次々に探す。\n
    "    (2) t \x82\xC5\x88\xEA\x93x\x83" "f\x83" "B\x83X\x83N\x90\xE6\x93\xAA\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xC9\x96\xDF\x82\xC1\x82\xC4\x82\xA9\x82\xE7\x81" "An \x82\xC5\x8E\x9F\x81X\x82\xC9\x92T\x82\xB7\x81" "B\n",
    //     (3) s で、復活候補のクラスタから、特定の文字列を探す。この時は、文字列\n
    "    (3) s \x82\xC5\x81" "A\x95\x9C\x8A\x88\x8C\xF3\x95\xE2\x82\xCC\x83N\x83\x89\x83X\x83^\x82\xA9\x82\xE7\x81" "A\x93\xC1\x92\xE8\x82\xCC\x95\xB6\x8E\x9A\x97\xF1\x82\xF0\x92T\x82\xB7\x81" "B\x82\xB1\x82\xCC\x8E\x9E\x82\xCD\x81" "A\x95\xB6\x8E\x9A\x97\xF1\n",
    //        を指定した後、n で該当するクラスタを次々に探していきます。\n
    "       \x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xBD\x8C\xE3\x81" "An \x82\xC5\x8AY\x93\x96\x82\xB7\x82\xE9\x83N\x83\x89\x83X\x83^\x82\xF0\x8E\x9F\x81X\x82\xC9\x92T\x82\xB5\x82\xC4\x82\xA2\x82\xAB\x82\xDC\x82\xB7\x81" "B\n",
};

// The same help for a locale outside Japan.
constexpr const char* kManualHelpEnglish[] = {
    "\tHow to use the MANUAL MODE.\n",
    "    Yes    this cluster is right: go on to the next one\n",
    "    Next   look for the next cluster\n",
    "    Prev   look for the cluster before\n",
    "    Top    look for the first cluster\n",
    "    Disp   show the whole content of the cluster\n",
    "    Search look for a cluster holding a string, from the current one on\n",
    "    Cancel undo the last Yes\n",
    "    Quit   stop zelk\n",
    "    ^I     ignore skip cluster         G      go cluster\n",
    "    ^S     ignore file size            ^Z     dos escape\n",
    "\t\n",
    "    When the clusters join well at the seam (above and below the line),\n",
    "    press y again and again to bring the file back. After a wrong y, c\n",
    "    goes back one step.\n",
    "\n",
    "    When the seam does not look right:\n",
    "    (1) press n again and again to find the right cluster; when you went\n",
    "       too far, go back with p.\n",
    "    (2) go back to the first cluster of the disk with t, then look on with\n",
    "       n.\n",
    "    (3) look for a string among the candidate clusters with s: after\n",
    "       giving the string, n finds one matching cluster after another.\n",
};

class ManualDialog {
 public:
  ManualDialog(RecoveryContext& context, uint32_t size, Cluster first)
      : context_(context),
        size_(size),
        highest_(highest_cluster_number(context)),
        in_chain_() {
    cluster_count_ = file_cluster_count(context, size);
    tail_ = first;
    chain_.push_back(first);
    in_chain_.insert(first);
    // The first look read the first cluster.
    const uint8_t* head = context.current_buffer.get();
    if (head != nullptr &&
        is_previewed_picture({head, context.cluster_bytes})) {
      picture_.assign(head, head + context.cluster_bytes);
    }
  }

  uint32_t run() {
    while (chained_ < cluster_count_ || settings_of(context_).ignore_file_size != 0) {
      swap_cluster_buffers(context_);
      remaining_ = static_cast<int64_t>(size_) -
                   static_cast<int64_t>(chained_) * context_.cluster_bytes;
      candidate_ = next_or_last_free(tail_);
      redraw_ = true;
      for (;;) {
        const Outcome outcome = turn();
        if (outcome == Outcome::kQuit) {
          propose_link(context_, tail_, kEndOfChain);
          return chained_ * context_.cluster_bytes;
        }
        if (outcome == Outcome::kNewBoundary) break;
      }
    }
    propose_link(context_, tail_, kEndOfChain);
    // Past the count (ignore file size, then turned off) the chain is longer
    // than the file: the caller must offer the longer size, as after Quit,
    // or the entry would claim fewer clusters than its chain holds.
    if (chained_ > cluster_count_) return chained_ * context_.cluster_bytes;
    console << "\n";
    return 0;
  }

 private:
  enum class Outcome { kNextTurn, kNewBoundary, kQuit };

  Outcome turn() {
    if (redraw_) {
      draw_screen();
      redraw_ = false;
    }
    read_and_classify(context_, candidate_, remaining_);
    lines_below_ = show_cluster_head(
        context_,
        settings_of(context_).ignore_file_size != 0 ? context_.cluster_bytes : remaining_);
    lines_below_ += show_picture();
    write_prompt();

    switch (wait_choice(kDialogKeys)) {
      case 'y':
        if (!may_link(candidate_)) {
          highlight << "\r--- cluster in use --->";
          read_key();
          break;
        }
        propose_link(context_, tail_, candidate_);
        add_to_picture();
        tail_ = candidate_;
        chain_.push_back(candidate_);
        in_chain_.insert(candidate_);
        ++chained_;
        return Outcome::kNewBoundary;
      case 'q':
        return Outcome::kQuit;
      case 'n':
        if (search_text_[0] == '\0') {
          candidate_ = next_or_last_free(candidate_);
        } else {
          console << "\r";
          candidate_ = search_forward(context_, search_text_, candidate_);
        }
        break;
      case 'p':
        previous_candidate();
        break;
      case 't':
        candidate_ = 2;
        break;
      case 'g':
        go_to_cluster();
        break;
      case 's':
        toggle_search();
        break;
      case 'd':
        if (display_cluster()) redraw_ = true;
        break;
      case 'c':
        if (cancel_last_yes()) return Outcome::kNewBoundary;
        break;
      case 'h':
        show_manual_help(settings_of(context_));
        redraw_ = true;
        break;
      case kRedrawKey:
        redraw_ = true;
        break;
      case kIgnoreSkipKey:
        toggle(context_.settings->ignore_skip_cluster);
        redraw_ = true;
        break;
      case kIgnoreSizeKey:
        toggle(context_.settings->ignore_file_size);
        redraw_ = true;
        break;
      case kShellKey:
        platform().shell_escape();
        redraw_ = true;
        break;
    }
    if (!redraw_) {
      // Back to the head's first line; the tail and separator stay.
      console << "\x1b[79D\x1b[" << static_cast<uint16_t>(lines_below_)
              << "A\x1b[0J";
    }
    return Outcome::kNextTurn;
  }

  // The tail has to be shown before the head, because its text leaves the column and the pending
  // lead byte with which the head begins.
  void draw_screen() {
    console << "\x1b[2J";
    show_cluster_tail(context_);
    console << colour_start() << "-- (cluster " << hex_field(tail_, cluster_digits(tail_))
            << "H) is followed by "
               "--------------------------------------------\n"
            << colour_end();
  }

  // The ordinal is the place the candidate would take in the chain: with two clusters chained it
  // is the "3rd". With the file size ignored it can exceed the total behind it.
  void write_prompt() {
    console << colour_start() << "-- (cluster " << hex_field(candidate_, cluster_digits(candidate_)) << "H) "
            << ordinal_field(static_cast<int32_t>(chained_ + 1), 0) << " of "
            << cluster_count_ << " (Yes/Next/"
            << (search_text_[0] != '\0' ? "S..Off" : "Search")
            << "/Help-more/Quit)>" << colour_end();
  }

  // The picture of the clusters chained so far and of the one offered
  // after them: where the offered one is not the photo's, the picture
  // breaks at its rows.
  uint32_t show_picture() {
    if (picture_.empty() || picture_.size() > kMostPictureBytes) return 0;
    const size_t chained = picture_.size();
    const uint8_t* offered = context_.current_buffer.get();
    picture_.insert(picture_.end(), offered, offered + context_.cluster_bytes);
    const uint32_t lines = show_photo_preview(settings_of(context_), picture_,
                                             context_.cluster_bytes);
    picture_.resize(chained);
    return lines;
  }

  void add_to_picture() {
    if (picture_.empty() || picture_.size() > kMostPictureBytes) return;
    const uint8_t* offered = context_.current_buffer.get();
    picture_.insert(picture_.end(), offered, offered + context_.cluster_bytes);
  }

  // Linking a cluster in use, the tail, a cluster already chained or one of
  // the directory would cross-link two files or loop the chain.
  bool may_link(Cluster cluster) const {
    return cluster_is_free(context_, cluster) && !in_chain_.contains(cluster);
  }

  // The next free cluster after c; past the last one, the highest free
  // cluster of the disk; c itself when nothing at all is free.
  Cluster next_or_last_free(Cluster c) const {
    // A result above highest_ means that no free cluster follows. The search then runs downwards
    // from there, so Next at the end of the disk stays on the last free cluster instead of leaving
    // the volume.
    uint32_t n = next_free_cluster(context_, c);
    if (n > highest_) n = previous_free_cluster(context_, n);
    return n == 0 ? c : static_cast<Cluster>(n);
  }

  // Before the first free cluster it turns to the first one after cluster 2. When that search
  // finds none either, its result lies above highest_ and the candidate stays as it was.
  void previous_candidate() {
    uint32_t p = previous_free_cluster(context_, candidate_);
    if (p == 0) p = next_free_cluster(context_, 2);
    if (p <= highest_) candidate_ = static_cast<Cluster>(p);
  }

  // Accepts any number from 2 to highest_, even a cluster in use, which can be looked at but not
  // linked. Empty or malformed input parses to 0 and so gets the range message.
  void go_to_cluster() {
    highlight << "\ncluster(hex)>";
    char line[kInputLineBytes];
    read_line(line);
    const uint32_t value = parse_hex(line);
    ++lines_below_;
    if (value >= 2 && value <= highest_) {
      candidate_ = static_cast<Cluster>(value);
      return;
    }
    highlight << "\r--- cluster number out of range (2 - "
              << number_field(highest_, 0) << ") --->";
    read_key();
  }

  // The text itself is the switch: an empty search_text_ means that the search is off. The same
  // key clears a text that is set, or asks for a new one and goes to its first match after the
  // candidate.
  void toggle_search() {
    if (search_text_[0] != '\0') {
      search_text_[0] = '\0';
      return;
    }
    highlight << "\nstring>";
    read_line(search_text_);
    // The escapes are resolved before the test for emptiness. Typing only \x leaves nothing, so
    // the search stays off and the candidate does not move.
    unescape_search_text(search_text_);
    ++lines_below_;
    if (search_text_[0] != '\0') {
      candidate_ = search_forward(context_, search_text_, candidate_);
    }
  }

  // The Disp sub-dialog; true when a cluster was shown.
  bool display_cluster() {
    highlight << "\nPrev/Next/Cancel?>";
    const char which = ask_choice("pnc");
    // The questions add lines below the head. A cancel returns without a redraw, so turn() needs
    // them counted to find the head again.
    lines_below_ += 2;
    if (which == 'c') return false;
    highlight << "Dump/Print/Cancel?>";
    const char how = ask_choice("dpc");
    lines_below_ += 1;
    if (how == 'c') return false;

    // Prev is the tail, in previous_buffer since the last swap; Next is the candidate that this
    // turn has read.
    const uint8_t* buffer = which == 'p' ? context_.previous_buffer.get()
                                         : context_.current_buffer.get();
    if (how == 'd') {
      print_as_dump(settings_of(context_), buffer, context_.cluster_bytes,
                    context_.cluster_bytes);
    } else {
      // The whole cluster is printed from its first byte, so it starts at column 0 with no lead
      // byte, in locals that leave the boundary's carried state alone.
      int16_t column = 0;
      uint16_t lead = 0;
      const uint16_t code =
          which == 'p' ? context_.previous_class : context_.current_class;
      if ((code & UTF8_TEXT) != 0 && platform().utf8_locale()) {
        print_as_utf8(settings_of(context_), buffer, context_.cluster_bytes,
                      column);
      } else {
        print_as_text(settings_of(context_), buffer, context_.cluster_bytes,
                      column, lead);
      }
    }
    highlight << "\nhit any key.>";
    // A key that stopped the text printer is still unread and answers this prompt too.
    read_key();
    return true;
  }

  // Takes back this dialog's own last Yes only: on a damaged volume a
  // foreign cluster may point at the tail too, and rewriting its entry would
  // cut another file.
  bool cancel_last_yes() {
    if (chained_ < 2) return false;
    const uint32_t p = find_predecessor(context_, tail_);
    if (p == 0 || p != chain_[chain_.size() - 2]) return false;
    in_chain_.erase(tail_);
    chain_.pop_back();
    if (picture_.size() > context_.cluster_bytes &&
        picture_.size() <= kMostPictureBytes) {
      picture_.resize(picture_.size() - context_.cluster_bytes);
    }
    tail_ = static_cast<Cluster>(p);
    read_and_classify(context_, tail_, context_.cluster_bytes);
    propose_link(context_, tail_, kFreeCluster);
    --chained_;
    return true;
  }

  RecoveryContext& context_;
  const uint32_t size_;
  const Cluster highest_;
  uint32_t cluster_count_ = 1;
  uint32_t chained_ = 1;
  Cluster tail_ = 0;
  Cluster candidate_ = 0;
  int64_t remaining_ = 0;
  uint32_t lines_below_ = 0;
  bool redraw_ = true;
  char search_text_[kInputLineBytes] = {};
  // The chain built so far, first cluster to tail, and its members by number.
  std::vector<Cluster> chain_;
  // Held as a set: a FAT32 volume has too many clusters for a bitmap.
  std::unordered_set<Cluster> in_chain_;
  // A photo's chained clusters, as far as the preview goes; empty for a
  // file that is none.
  std::vector<uint8_t> picture_;
  // Past it the preview stops: a photo is rarely larger.
  static constexpr size_t kMostPictureBytes = 64u << 20;
};

}  // namespace

ProposedChain manual_mode(RecoveryContext& context, uint32_t size,
                          Cluster first) {
  const DraftScope draft(context);
  const uint32_t chained = ManualDialog(context, size, first).run();
  ProposedChain chain = drafted_chain(context, first);
  chain.chained_bytes = chained;
  return chain;
}

// The cut is made by bytes: of a 200-byte line the first 127 are kept and the rest is dropped,
// which may split a double-byte character.
void read_line(char (&buffer)[kInputLineBytes]) {
  const std::string line = platform().read_line();
  const size_t n = std::min<size_t>(line.size(), kInputLineBytes - 1);
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
}

// "1A" gives 1 * 16 + 10 = 26. One wrong character, even a space, makes the whole text 0.
uint32_t parse_hex(const char* text) {
  constexpr uint64_t kCeiling = 0xFFFFFFFFu;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    // Held at the ceiling after each digit, so the next product stays below 2^36 and cannot wrap
    // in 64 bits. "123456789" reaches the ceiling at its ninth digit, and further digits keep it
    // there.
    value = std::min(value * 16 + digit, kCeiling);
  }
  return static_cast<uint32_t>(value);
}

// current_class is not changed and current_buffer now holds the older tail, so both are stale
// until the next read_and_classify().
void swap_cluster_buffers(RecoveryContext& context) {
  context.current_buffer.swap(context.previous_buffer);
  context.previous_class = context.current_class;
}

void show_manual_help(const Settings& settings) {
  if (settings.japanese_console != 0) {
    for (const char* line : kManualHelp) console << line;
  } else {
    for (const char* line : kManualHelpEnglish) console << line;
  }
  // The wait gives time to read, since the dialog clears the screen afterwards.
  highlight << "\nhit any key.>";
  read_key();
}

}  // namespace zelk
