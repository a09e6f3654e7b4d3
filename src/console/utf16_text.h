#pragma once
// Text of long names: UTF-16 as the slots hold it, UTF-8 as the locale and
// the shell give it, and the two comparisons the file systems make on long
// names (case-blind equality and wildcard matching).

#include <string>
#include <string_view>

namespace zelk {

// Strict UTF-8 (no overlong forms, surrogates or code points past 10FFFFh);
// false, with out unchanged, when the bytes are not UTF-8.
bool utf8_to_utf16(std::string_view utf8, std::u16string& out);
// UTF-8 of the text; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// The same for a terminal: C0 and C1 control codes, DEL and the invisible
// characters below become "?", so that a name from the disk never drives
// the terminal nor hides what it is.
std::string utf16_to_display_utf8(std::u16string_view text);
// Control codes (C0, DEL, C1) and the characters that change how the text
// around them looks without showing themselves: bidirectional controls
// (U+202E among them), zero-width characters, the line separators.
bool is_hidden_or_control(char32_t c);
// The UTF-8 text with each such character replaced by replacement; false
// when the bytes are not UTF-8.
bool replace_hidden_characters(std::string& utf8, char replacement);

// The upper-case form the FAT file systems compare long names in: ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic and the full-width letters.
char32_t fold_case(char32_t c);
bool equal_without_case(std::u16string_view a, std::u16string_view b);
// The lower-case letter of an upper-case one of those ranges; c otherwise.
char32_t lower_case(char32_t c);
// The code points of the text in that form: equal for texts that are equal
// without case.
std::u32string folded(std::u16string_view text);
// "?" stands for one character, "*" for any run of them, dots included;
// the rest compares without case.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name);

}  // namespace zelk
