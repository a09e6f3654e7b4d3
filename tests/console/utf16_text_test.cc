// Long-name text: strict UTF-8 in, UTF-8 out for a terminal, and the
// case-blind comparisons the file systems make.

#include "console/utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Checks on literal strings how names convert between UTF-8 and UTF-16 and how they compare
// without case, with no fixture or shared state. Malformed UTF-8 is refused through the return
// value and leaves the output as it was, even when valid text comes before the bad byte. The later
// tests cover the opposite conversion, the case mapping, wildcards and the masking of hidden
// characters.
TEST(Utf8ToUtf16, WellFormedAndRefused) {
  std::u16string out;
  ASSERT_TRUE(utf8_to_utf16("R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", out));
  EXPECT_TRUE(out == u"Résumé 日\U0001F600");
  for (const char* bad : {"\xC0\xAF",          // overlong "/"
                          "\xE0\x80\xAF",      // overlong "/"
                          "\xED\xA0\x80",      // a surrogate
                          "\xF4\x90\x80\x80",  // past 10FFFFh
                          "\xE6\x97",          // cut short
                          "\x80", "\xFF", "a\xC3(b"}) {
    std::u16string kept = u"kept";
    EXPECT_FALSE(utf8_to_utf16(bad, kept)) << bad;
    EXPECT_TRUE(kept == u"kept");
  }
}

TEST(Utf16ToUtf8, DisplayHidesControlCodes) {
  // The literals are split where a hex escape would swallow the next letter. The lone surrogate
  // D800h comes out as U+FFFD (EF BF BD) in both forms; only the display form turns 01h, 7Fh and
  // 9Bh into "?".
  const std::u16string name = u"a\x01" u"b\x7F\x9B" u"é日\xD800";
  EXPECT_EQ(utf16_to_utf8(name),
            "a\x01" "b\x7F\xC2\x9B\xC3\xA9\xE6\x97\xA5\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_display_utf8(name),
            "a?b??\xC3\xA9\xE6\x97\xA5\xEF\xBF\xBD");
}

TEST(LongNameCompare, WithoutCase) {
  EXPECT_TRUE(equal_without_case(u"Résumé Final.txt", u"RÉSUMÉ FINAL.TXT"));
  EXPECT_TRUE(equal_without_case(u"łódź ÿ", u"ŁÓDŹ Ÿ"));
  // Both the medial and the final sigma must fold to the one capital.
  EXPECT_TRUE(equal_without_case(u"привет σς", u"ПРИВЕТ ΣΣ"));
  EXPECT_FALSE(equal_without_case(u"abc", u"abcd"));
  EXPECT_FALSE(equal_without_case(u"日本", u"日木"));
}

// lower_case undoes fold_case for every upper-case letter it has.
TEST(LongNameCompare, LowerCaseUndoesTheFold) {
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const char32_t lower = lower_case(c);
    if (lower != c) {
      ASSERT_EQ(fold_case(lower), c) << std::hex << uint32_t{c};
      // The fold goes towards upper case: "a" folds to "A", but "A" must not fold to "a".
      ASSERT_NE(fold_case(c), lower) << std::hex << uint32_t{c};
    }
  }
  EXPECT_EQ(lower_case(U'A'), U'a');
  EXPECT_EQ(lower_case(U'a'), U'a');
  EXPECT_EQ(lower_case(U'\u00C4'), U'\u00E4');  // Ä
  EXPECT_EQ(lower_case(U'\u0178'), U'\u00FF');  // Ÿ
  EXPECT_EQ(lower_case(U'\u0139'), U'\u013A');  // Ĺ, an odd pair
  EXPECT_EQ(lower_case(U'\u03A3'), U'\u03C3');  // Σ, not the final ς
  EXPECT_EQ(lower_case(U'\u0401'), U'\u0451');  // Ё
  EXPECT_EQ(lower_case(U'\uFF21'), U'\uFF41');  // full-width A
  EXPECT_EQ(lower_case(U'\u00D7'), U'\u00D7');  // ×
}

TEST(LongNameCompare, Wildcards) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  };
  // A pattern must cover the whole name, so "*.txt" fails on "a.txt.bak", and "*.*" needs a real
  // dot. "?" takes one character, not one UTF-16 unit: U+1F600 is two units and still matches.
  const Case cases[] = {
      {u"Quarterly*.txt", u"Quarterly report 2026.txt", true},
      {u"quarterly REPORT 2026.TXT", u"Quarterly report 2026.txt", true},
      {u"*", u"a.b.c", true},
      {u"*.*", u"no dot", false},
      {u"*report*", u"Quarterly report 2026.txt", true},
      {u"Q?arterly*", u"Quarterly", true},
      {u"?", u"日", true},
      {u"?", u"\U0001F600", true},
      {u"??", u"日", false},
      {u"*.txt", u"a.txt.bak", false},
      {u"*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {u"résumé*", u"RÉSUMÉ final.txt", true},
      {u"", u"a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
  }
}

// Characters that hide what a name is: shown as "?", replaced in the
// names a copy-out makes.
TEST(Utf16Text, HiddenAndControlCharactersNeverShow) {
  // Each hidden character gives a single mark, though U+202E alone takes three bytes in UTF-8.
  const std::u16string name =
      u"a\u202Etxt.exe\u200Bb\u0085c\u2066d\uFEFFe\u001Bf\u00E9";
  EXPECT_EQ(utf16_to_display_utf8(name), "a?txt.exe?b?c?d?e?f\xC3\xA9");
  std::string utf8 = utf16_to_utf8(name);
  ASSERT_TRUE(replace_hidden_characters(utf8, '_'));
  EXPECT_EQ(utf8, "a_txt.exe_b_c_d_e_f\xC3\xA9");
  // 93h cannot begin a UTF-8 sequence, so the call returns false and the bytes stay untouched.
  std::string shift_jis = "\x93\xFA.TXT";
  EXPECT_FALSE(replace_hidden_characters(shift_jis, '_'));
  EXPECT_EQ(shift_jis, "\x93\xFA.TXT");
}

}  // namespace
}  // namespace zelk
