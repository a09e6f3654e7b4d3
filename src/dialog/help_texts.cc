/*
 * Holds the program's fixed screens as string constants and writes the DOS-style ones to the
 * console stream. The banner, the version line and the --help text are only defined here; printing
 * them is left to the code that uses them. The short usage is printed and control returns to the
 * caller. The two long help screens share one template, which writes an opening, a line per
 * chaining mode taken from chain_modes(), and a closing, then leaves by throwing ProgramExit. The
 * mode lines are therefore not in the arrays: the opening has to lead into them and the closing
 * has to follow on from them.
 */
#include "dialog/help_texts.h"

#include "console/streams.h"
#include "dialog/chain_modes.h"
#include "dialog/version.h"
#include "os/program_exit.h"

namespace zelk {

// The literals are joined at compile time, so ZELK_VERSION has to be a macro that expands to a
// string literal; a number or a variable there would not compile. The header declares this array
// without a size, so code that includes it can't take sizeof of it and has to treat it as a
// null-terminated string.
const char kBanner[] =
    "ZELK Ver." ZELK_VERSION " Copyright (C) The ZELK developers\n";

const char kVersionLine[] = "zelk " ZELK_VERSION "\n";

// One block per option; an option listed here needs its entry in the
// manual page too (a test compares the two).
const char kLinuxHelp[] =
    "Usage: zelk --image PATH [--image PATH]... [-options] <file name>...\n"
    "       zelk --image PATH -q [--recursive] [--format=json|csv] [DIR]\n"
    "       zelk --image PATH --all=MODE [--recursive] <file name>...\n"
    "       zelk --image PATH --mount=DIR\n"
    "Bring back deleted files of FAT12, FAT16, FAT32 and exFAT volumes in disk\n"
    "images and on block devices.\n"
    "\n"
    "  --image PATH  a disk image file or block device to work on; repeat it\n"
    "                for more; --image=PATH works too. A volume at the start\n"
    "                of PATH is drive A: (the next one B:); each FAT or exFAT\n"
    "                partition of an MBR or GPT disk takes the next free\n"
    "                letter from C:. PATH is opened for zelk alone: a mounted\n"
    "                device or an image another zelk uses is refused.\n"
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
    "  --mount=DIR   show the one --image read-only at the folder DIR (FUSE):\n"
    "                its live files and, beside them, its recoverable deleted\n"
    "                ones (FAT or exFAT), listed in DIR/.zelk/deleted.txt,\n"
    "                with how each was chained in user.zelk.proof; runs until\n"
    "                fusermount3 -u DIR, Ctrl-C or SIGTERM. Writes nothing, so\n"
    "                it takes no option that recovers or writes\n"
    "  --all=MODE    recover every matching entry without a question; MODE\n"
    "                (a, t, j, b, l or f) chains files of more than one cluster.\n"
    "                Reads nothing from standard input; a file whose mode\n"
    "                fails, or with f or l is not proven, is skipped with its reason\n"
    "  --format=FORM the form of the -q listing: text (the default), json (one\n"
    "                object a line) or csv, for scripts; the fields are in\n"
    "                man zelk\n"
    "  --color=WHEN  colour the prompts: auto (the default: when standard\n"
    "                output is a terminal), always or never\n"
    "  --lost        find the folders no directory reaches any more (after a\n"
    "                format, or a damaged root) by a scan of the drive's\n"
    "                clusters, and carve the files no entry names from the\n"
    "                clusters left (JPEG, PNG, ZIP, PDF, GZIP, MP4, LZH);\n"
    "                with -q list them under LOST\\ and CARVED\\\n"
    "                (--recursive: every folder), with --copy-to=DIR copy\n"
    "                them into DIR/LOST and DIR/CARVED; never in place;\n"
    "                FAT and exFAT drives\n"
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
    "prompt of an entry; 4 --all skipped some entries, or --recursive left\n"
    "folders more than 64 levels down unentered; 128 + N ended by signal N\n"
    "(130 for Ctrl-C).\n"
    "\n"
    "The questions of the dialog and their keys: man zelk\n";

namespace {

// The first four lines of kEnglishHelp repeat these word for word. Nothing ties the two arrays
// together, so a change of wording here has to be made there as well.
const char* const kUsageLines[] = {
    "Usage : zelk [-options] <file name>\n",
    "-q    : display deleted entries\n",
    "-h    : show more help\n",
    "-j    : show more help in Japanese\n",
};

// Each string carries its own newline, because the printing loop adds none. The last text line
// announces a list of ways and an empty line follows it: the list itself comes from chain_modes()
// when the screen is shown, so text appended at the end of this array would land between the
// announcement and the list.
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
};

// Written straight after the last mode line; the leading newline sets the closing remark apart
// from the list.
const char* const kEnglishHelpEnd[] = {
    "\n",
    "Although zelk is very powerful, do not think zelk is almighty!\n",
};

// Shift-JIS (CP932) bytes; each line's text is in the comment above it.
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
};

const char* const kJapaneseHelpEnd[] = {
    "\n",
    // zelk はかなり強力に作られておりますが、だからといって油断は禁物です！
    "zelk \x82\xCD\x82\xA9\x82\xC8\x82\xE8\x8B\xAD\x97\xCD\x82\xC9\x8D\xEC"
    "\x82\xE7\x82\xEA\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x82\xAA\x81"
    "A\x82\xBE\x82\xA9\x82\xE7\x82\xC6\x82\xA2\x82\xC1\x82\xC4\x96\xFB\x92"
    "f\x82\xCD\x8B\xD6\x95\xA8\x82\xC5\x82\xB7\x81I\n",
};

// The screen's opening, a line per chaining mode, its close.
template <size_t N, size_t M>
[[noreturn]] void show_and_end(const char* const (&opening)[N],
                               const char* ChainMode::*mode_line,
                               const char* const (&close)[M]) {
  // N and M are deduced from the arrays passed by reference, so a line added to or removed from an
  // array needs no count or end marker changed. A plain pointer would not match these parameters.
  for (const char* line : opening) console << line;
  // The pointer to member picks the language: the same loop reads help_english or help_japanese
  // from each mode. A mode added to chain_modes() thus shows up in both screens, in the order of
  // that list, and needs both texts. Its Japanese text goes out between Shift-JIS lines, so it has
  // to be in the same encoding.
  for (const ChainMode& mode : chain_modes()) console << mode.*mode_line;
  for (const char* line : close) console << line;
  // Thrown rather than calling exit, so the stack unwinds to whoever catches it and the
  // destructors of the callers' locals run on the way. This also keeps the [[noreturn]] promise,
  // as the function has no normal way out. A catch-all handler between here and that catcher must
  // pass it on, or the program would carry on after the help.
  throw ProgramExit{0};
}

}  // namespace

// Unlike the two long screens this one returns, so the caller decides what happens next and with
// which exit status.
void show_usage() {
  for (const char* line : kUsageLines) console << line;
}

// Control does not come back to the caller, so a statement placed after a call to this would not
// run. Work that has to happen before the program ends belongs before the call or in a destructor.
void show_help_english() {
  show_and_end(kEnglishHelp, &ChainMode::help_english, kEnglishHelpEnd);
}
// Differs from the English screen only in its three arguments. They belong together: the opening,
// the member and the closing must all be of one language, and the compiler can't notice a mix
// because the types are the same for both.
void show_help_japanese() {
  show_and_end(kJapaneseHelp, &ChainMode::help_japanese, kJapaneseHelpEnd);
}

}  // namespace zelk
