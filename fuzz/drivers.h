#pragma once
// What each fuzz target does with one input, on the fake platform. The
// libFuzzer targets call these, and the hostile-image tests replay the kept
// regression inputs through the same functions. Each returns the broken
// invariant as text, or an empty string; a crash or sanitizer report is the
// other way an input fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk {
class FakePlatform;
}

namespace zelk::fuzz {

// An arbitrary image: probed, then -q of the root and of the first and
// second level of live subdirectories, and -q --recursive; the input's
// bytes also go through the directory slot parser. Nothing may be written.
std::string drive_listing(const uint8_t* data, size_t size);
// The same image scanned, once per chaining mode (a, t, j, b, l, m), with
// fixed answers; the manual mode gets a fixed key script. Then
// --all=a and --all=l --recursive over the whole tree.
std::string drive_dialog(const uint8_t* data, size_t size);
// An LZH member header of any level, read from the input's start, and the
// input decoded as one member: lengths that fit the bytes, a header that
// needs exactly its own bytes, and a bounded decode.
std::string drive_lzh(const uint8_t* data, size_t size);
// An undo file replayed by --revert onto a fixed image of 64 blocks: a
// refused file writes nothing; an accepted one changes exactly the blocks
// it saved, to the bytes it saved.
std::string drive_undo(const uint8_t* data, size_t size);
// The input as the entries of one directory: every long name found in it,
// live or deleted, is placed where it was read, and a deleted one, once its
// slots and first byte are restored, reads back as the same live name.
std::string drive_long_names(const uint8_t* data, size_t size);
// An arbitrary image scanned for lost folders: --lost -q --recursive, then
// --lost --copy-to --all=a --recursive into memory. Nothing may be written
// to the image.
std::string drive_lost(const uint8_t* data, size_t size);
// The input as an exFAT volume (zeros after it up to its length, at most
// 4 MB) run through -q, -q --recursive, --all=a --recursive and the dialog
// answering y, all in memory: known statuses, the listing writes nothing,
// a recovery leaves the boot sector but PercentInUse.
std::string drive_exfat_runs(const uint8_t* data, size_t size);

// The input with zeros after it up to its boot sector's VolumeLength (at
// most 4 MB), so that a cut exFAT image still maps as a drive.
std::vector<uint8_t> exfat_padded(const uint8_t* data, size_t size);

// An arbitrary image as the mounted view shows it: the tree built, every
// file read and its attributes asked for; nothing may be written.
std::string drive_view(const uint8_t* data, size_t size);

// The exFAT view of the platform's current drive, when it is an exFAT one:
// built, every file read (its pieces adding up) with its attributes and
// times; nothing may be written.
std::string drive_exfat_view(FakePlatform& fake);
// Terminal bytes through the key decoder, with escape timeouts between
// chunks.
std::string drive_keys(const uint8_t* data, size_t size);

}  // namespace zelk::fuzz
