/*
 * Holds the program's fixed texts and prints the DOS-style screens. The banner, the version line
 * and the Linux help are single strings for a caller to write; main sends the last two straight to
 * standard output or standard error, before a platform exists. The usage and the two long helps
 * are tables of lines that go through the console stream, and the long helps then end the program
 * by an exception. Options, defaults and exit statuses appear here as plain text, so a change to
 * one of them in the code has to be repeated by hand in each text that names it.
 */
#include "main/help_texts.h"

#include "console/streams.h"
#include "main/version.h"
#include "os/program_exit.h"

namespace zelk {

// ZELK_VERSION has to be a string literal, because the compiler joins it with its neighbours into
// one array. The space before the macro name matters: without it the name would be read as a
// suffix of the literal in front. The header's extern declaration gives this const array external
// linkage, which a const at namespace scope would otherwise lack, so the include above has to
// stay.
const char kBanner[] =
    "ZELK Ver." ZELK_VERSION " Copyright (C) The ZELK developers\n";

// Kept apart from the banner so that --version prints a bare "zelk" and the number on one line. It
// brings its own newline, since main passes it on unchanged.
const char kVersionLine[] = "zelk " ZELK_VERSION "\n";

// One block per option; an option listed here needs its entry in the
// manual page too (a test compares the two).
const char kLinuxHelp[] =
    "Usage: zelk --image PATH [--image PATH]... [-options] <file name>...\n"
    "       zelk --image PATH -q [--recursive] [DIR]\n"
    "       zelk --image PATH --all=MODE [--recursive] <file name>...\n"
    "Bring back deleted files of FAT12, FAT16 and FAT32 volumes in disk images\n"
    "and on block devices.\n"
    "\n"
    "  --image PATH  a disk image file or block device to work on; repeat it\n"
    "                for more; --image=PATH works too. A volume at the start\n"
    "                of PATH is drive A: (the next one B:); each FAT\n"
    "                partition of an MBR disk takes the next free letter from\n"
    "                C:. PATH is opened for zelk alone: a mounted device or an\n"
    "                image another zelk uses is refused.\n"
    "  --copy-to=DIR recover into the folder DIR (made when missing) instead\n"
    "                of in place: the images are opened read-only and never\n"
    "                written; a name DIR holds already gets \" (1)\", \" (2)\"...\n"
    "                before its extension; a link where a folder should be\n"
    "                gets a numbered folder beside it. With --recursive the\n"
    "                tree below DIR mirrors the volume's\n"
    "  --undo-file=FILE\n"
    "                save each sector of the one --image in the new file FILE\n"
    "                before it is first written (an existing FILE is refused)\n"
    "  --revert=FILE write the sectors saved in FILE back to the one --image;\n"
    "                nothing when one was changed after the recovery\n"
    "  --codepage=N  the code page of the short names: 932 (Shift-JIS, the\n"
    "                default), 437, 850, 852 or another single-byte one that\n"
    "                iconv knows, ASCII in its first half\n"
    "  --recursive   go on into every directory below the one named: with -q\n"
    "                list them all; else offer their matching entries too,\n"
    "                restoring a deleted folder first when it holds some\n"
    "  --all=MODE    recover every matching entry without a question; MODE\n"
    "                (a, t, j, b or l) chains files of more than one cluster.\n"
    "                Reads nothing from standard input; a file whose mode\n"
    "                fails is skipped with its reason\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "  --            end of the long options; what follows passes unchanged\n"
    "\n"
    "DOS-style options, given before the file names:\n"
    "  -q [DIR]      list the recoverable deleted entries of a directory\n"
    "  -h            show more help\n"
    "  -j            show more help in Japanese\n"
    "  -tN           tab width of the text view (default 4)\n"
    "  -lN           screen lines of the dump's pager (default 24)\n"
    "  -f            offer the chaining modes even for a file of one cluster,\n"
    "                and let the manual mode chain past the file's size\n"
    "\n"
    "A file name may carry a drive, a directory and the wildcards ? and *;\n"
    "quote it for the shell, for example: zelk --image disk.img 'A:\\DOCS\\*.TXT'\n"
    "\n"
    "Exit status: 0 done; 1 bad command line or an error; 3 quit at the first\n"
    "prompt of an entry; 4 --all skipped some entries; 128 + N ended by\n"
    "signal N (130 for Ctrl-C).\n"
    "\n"
    "The questions of the dialog and their keys: man zelk\n";

namespace {

// The same four lines open kEnglishHelp, so an edit here belongs there too. Each string carries
// its own newline, because the loop that prints the table adds nothing between elements.
const char* const kUsageLines[] = {
    "Usage : zelk [-options] <file name>\n",
    "-q    : display deleted entries\n",
    "-h    : show more help\n",
    "-j    : show more help in Japanese\n",
};

// The -tN and -lN defaults, 4 and 24, are also written out in kLinuxHelp and kJapaneseHelp, and
// the three have to agree. The parentheses around the Text Auto line show that its two literals
// are one element, split for width only, and that no comma was forgotten between them. The modes
// described here are the ones the dialog offers for a file of more than one cluster, so a mode
// added there needs a line in this table and in the Japanese one.
const char* const kEnglishHelp[] = {
    "Usage : zelk [-options] <file name>\n",
    "-q    : display deleted entries\n",
    "-h    : show more help\n",
    "-j    : show more help in Japanese\n",
    "-tN   : set TAB width to N if text (default 4)\n",
    "-lN   : set screen lines to N      (default 24)\n",
    "\n",
    "If removed file consisted of 1 cluster, ZELK just recovers the file,\n",
    "but otherwise chains clusters.  To search unused cluster, ZELK uses \n",
    "following several ways.\n",
    "\n",
    "- Automatic      Chain clusters sequentially with no thought.\n",
    ("- Text Auto      Chain clusters which contains only printable "
     "charactors.\n"),
    "- Jananese Auto  Chain clusters which contains Kanji and Kana, too.\n",
    "- Binary Auto    Chain clusters which contains UNPRINTABLE charactors.\n",
    "- LHarc Auto     Search LHarc headers to chain clusters.\n",
    "- Manual         Print/Dump boundary of two clusters and inquire.\n",
    "\n",
    "Although zelk is very powerful, do not think zelk is almighty!\n",
};

// Shift-JIS (CP932) bytes; each line's text is in the comment above it.
// The line of mode A ends its gap with one ideographic space (81h 40h).
const char* const kJapaneseHelp[] = {
    // 使用法 : zelk [-options] <file name>
    "\x8Eg\x97p\x96@ : zelk [-options] <file name>\n",
    // -q    : 消されたファイルの一覧
    "-q    : \x8F\xC1\x82\xB3\x82\xEA\x82\xBD\x83t\x83@\x83" "C\x83\x8B"
    "\x82\xCC\x88\xEA\x97\x97\n",
    // -h    : 英語版ヘルプ
    "-h    : \x89p\x8C\xEA\x94\xC5\x83w\x83\x8B\x83v\n",
    // -j    : 日本語版ヘルプ
    "-j    : \x93\xFA\x96{\x8C\xEA\x94\xC5\x83w\x83\x8B\x83v\n",
    // -tN   : タブ幅を N にする     (標準は 4)
    "-tN   : \x83^\x83u\x95\x9D\x82\xF0 N \x82\xC9\x82\xB7\x82\xE9     ("
    "\x95W\x8F\x80\x82\xCD 4)\n",
    // -lN   : 画面の行数を N にする (標準は24)
    "-lN   : \x89\xE6\x96\xCA\x82\xCC\x8Ds\x90\x94\x82\xF0 N \x82\xC9\x82"
    "\xB7\x82\xE9 (\x95W\x8F\x80\x82\xCD" "24)\n",
    "\n",
    // ZELK は消去された MS-DOS のファイルを、たとえクラスタが不連続になって
    "ZELK \x82\xCD\x8F\xC1\x8B\x8E\x82\xB3\x82\xEA\x82\xBD MS-DOS \x82\xCC"
    "\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x81" "A\x82\xBD\x82\xC6\x82\xA6"
    "\x83N\x83\x89\x83X\x83^\x82\xAA\x95s\x98" "A\x91\xB1\x82\xC9\x82\xC8"
    "\x82\xC1\x82\xC4\n",
    // いようとも復活させます。１クラスタからなるファイルの復活では問題はない
    "\x82\xA2\x82\xE6\x82\xA4\x82\xC6\x82\xE0\x95\x9C\x8A\x88\x82\xB3\x82"
    "\xB9\x82\xDC\x82\xB7\x81" "B\x82P\x83N\x83\x89\x83X\x83^\x82\xA9\x82"
    "\xE7\x82\xC8\x82\xE9\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x95\x9C\x8A"
    "\x88\x82\xC5\x82\xCD\x96\xE2\x91\xE8\x82\xCD\x82\xC8\x82\xA2\n",
    // のですが、複数クラスタにまたがるファイルの場合、使用されていないクラス
    "\x82\xCC\x82\xC5\x82\xB7\x82\xAA\x81" "A\x95\xA1\x90\x94\x83N\x83\x89"
    "\x83X\x83^\x82\xC9\x82\xDC\x82\xBD\x82\xAA\x82\xE9\x83t\x83@\x83" "C"
    "\x83\x8B\x82\xCC\x8F\xEA\x8D\x87\x81" "A\x8Eg\x97p\x82\xB3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83N\x83\x89\x83X\n",
    // タを繋ぎ合わせるためにいくつかの方法を用います。
    "\x83^\x82\xF0\x8Cq\x82\xAC\x8D\x87\x82\xED\x82\xB9\x82\xE9\x82\xBD"
    "\x82\xDF\x82\xC9\x82\xA2\x82\xAD\x82\xC2\x82\xA9\x82\xCC\x95\xFB\x96@"
    "\x82\xF0\x97p\x82\xA2\x82\xDC\x82\xB7\x81" "B\n",
    "\n",
    // - A (全自動)     　使用されていないクラスタをただ順番に繋ぎます。
    "- A (\x91S\x8E\xA9\x93\xAE)     \x81@\x8Eg\x97p\x82\xB3\x82\xEA\x82"
    "\xC4\x82\xA2\x82\xC8\x82\xA2\x83N\x83\x89\x83X\x83^\x82\xF0\x82\xBD"
    "\x82\xBE\x8F\x87\x94\xD4\x82\xC9\x8Cq\x82\xAC\x82\xDC\x82\xB7\x81" "B"
    "\n",
    // - T (テキスト自動) ローマ字と記号のみで構成されているクラスタを仮定します。
    "- T (\x83" "e\x83L\x83X\x83g\x8E\xA9\x93\xAE) \x83\x8D\x81[\x83}\x8E"
    "\x9A\x82\xC6\x8BL\x8D\x86\x82\xCC\x82\xDD\x82\xC5\x8D\\\x90\xAC\x82"
    "\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9\x83N\x83\x89\x83X\x83^\x82\xF0"
    "\x89\xBC\x92\xE8\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
    // - J (日本語自動)   表示可能な文章で構成されているクラスタを仮定します。
    "- J (\x93\xFA\x96{\x8C\xEA\x8E\xA9\x93\xAE)   \x95\\\x8E\xA6\x89\xC2"
    "\x94\\\x82\xC8\x95\xB6\x8F\xCD\x82\xC5\x8D\\\x90\xAC\x82\xB3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xE9\x83N\x83\x89\x83X\x83^\x82\xF0\x89\xBC\x92"
    "\xE8\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
    // - B (バイナリ自動) 表示不可能なコードを含むクラスタを仮定します。
    "- B (\x83o\x83" "C\x83i\x83\x8A\x8E\xA9\x93\xAE) \x95\\\x8E\xA6\x95s"
    "\x89\xC2\x94\\\x82\xC8\x83R\x81[\x83h\x82\xF0\x8A\xDC\x82\xDE\x83N"
    "\x83\x89\x83X\x83^\x82\xF0\x89\xBC\x92\xE8\x82\xB5\x82\xDC\x82\xB7"
    "\x81" "B\n",
    // - L (lharc 自動)   lharc の圧縮ファイルを仮定して復元します。
    "- L (lharc \x8E\xA9\x93\xAE)   lharc \x82\xCC\x88\xB3\x8Fk\x83t\x83@"
    "\x83" "C\x83\x8B\x82\xF0\x89\xBC\x92\xE8\x82\xB5\x82\xC4\x95\x9C\x8C"
    "\xB3\x82\xB5\x82\xDC\x82\xB7\x81" "B\n",
    // - M (手動)         クラスタ境界を表示／ダンプして問い合わせてきます。
    "- M (\x8E\xE8\x93\xAE)         \x83N\x83\x89\x83X\x83^\x8B\xAB\x8A"
    "E\x82\xF0\x95\\\x8E\xA6\x81^\x83_\x83\x93\x83v\x82\xB5\x82\xC4\x96"
    "\xE2\x82\xA2\x8D\x87\x82\xED\x82\xB9\x82\xC4\x82\xAB\x82\xDC\x82\xB7"
    "\x81" "B\n",
    "\n",
    // zelk はかなり強力に作られておりますが、だからといって油断は禁物です！
    "zelk \x82\xCD\x82\xA9\x82\xC8\x82\xE8\x8B\xAD\x97\xCD\x82\xC9\x8D\xEC"
    "\x82\xE7\x82\xEA\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x82\xAA\x81"
    "A\x82\xBE\x82\xA9\x82\xE7\x82\xC6\x82\xA2\x82\xC1\x82\xC4\x96\xFB\x92"
    "f\x82\xCD\x8B\xD6\x95\xA8\x82\xC5\x82\xB7\x81I\n",
};

// Takes the table by reference to an array, so that N is deduced from its length and a line can be
// added without a count or an end marker to keep in step. A plain pointer parameter would lose the
// length, and the range-for below would not compile.
template <size_t N>
[[noreturn]] void show_and_end(const char* const (&lines)[N]) {
  for (const char* line : lines) console << line;
  // Unwinds to main, which catches ProgramExit and passes its status on to end_status, so that
  // destructors on the way still run. The throw is also what keeps the noreturn promise: falling
  // off the end here would be undefined behaviour.
  throw ProgramExit{0};
}

}  // namespace

// Returns to its caller, unlike the two long helps, so the caller chooses how the program goes on
// and with which status it ends.
void show_usage() {
  for (const char* line : kUsageLines) console << line;
}

void show_help_english() { show_and_end(kEnglishHelp); }
// The table is printed by the same loop as the English one, so its bytes must already be Shift-JIS
// in the source. A hex escape takes in each hex digit that follows it, which is why literals are
// broken before a plain character such as C, A or 2: "\x83" "C" is two bytes, whereas unbroken it
// would be one escape too large for a char. A trail byte equal to the backslash has to be written
// doubled. Keep both habits when a line is edited, and update the readable text above it.
void show_help_japanese() { show_and_end(kJapaneseHelp); }

}  // namespace zelk
