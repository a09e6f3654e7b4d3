#pragma once
// The lost first character of a deleted short name, guessed from the names
// beside it: when the live entries of the directory (and the deleted ones
// whose long name gives their first byte) that share the rest of its name's
// shape (IMG_0001.JPG, IMG_0002.JPG: the same bytes, digits for digits)
// all begin with one letter, that letter.

#include <cstdint>

#include "volume/directory.h"

namespace zelk {

// 0 when no sibling shares the shape or they disagree.
uint8_t guess_first_letter(const DirectoryList& list, uint32_t i);

}  // namespace zelk
