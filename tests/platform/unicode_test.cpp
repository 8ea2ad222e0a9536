/*
 * Checks the Unicode helpers: which code points count as white space, decimal digit values across
 * scripts, upper-casing that may change a string's length, and stripping by the same white-space
 * rule.
 */
#include "kovrel/platform/unicode.hpp"

#include <gtest/gtest.h>

namespace kovrel::platform {
namespace {

TEST(Unicode, WhiteSpaceFollowsCategoryZsAndBidiClasses) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\x1c', U'\x1f', U'\u0085', U'\u00a0', U'\u2003',
                       U'\u2028', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    // Format and zero-width characters are not white space here, though they show nothing.
    for (char32_t c : {U'a', U'0', U'_', U'\u200b', U'\ufeff', U'\u180e'})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(Unicode, DecimalDigitsOfEveryScript) {
    struct Case {
        char32_t c;
        int value;
    };
    // Characters with a numeric value that are not decimal digits give -1, as letters do.
    for (auto [c, value] : {Case{U'0', 0}, Case{U'9', 9}, Case{U'\u0661', 1}, Case{U'\u0664', 4}, Case{U'\u0967', 1},
                            Case{U'\uff15', 5}, Case{U'\U0001D7CE', 0}, Case{U'a', -1}, Case{U'\u00b2', -1},
                            Case{U'\u2167', -1}, Case{U'\u4e09', -1}})
        EXPECT_EQ(decimal_digit_value(c), value) << static_cast<unsigned>(c);
}

TEST(Unicode, UpperCasingIsFullAndStripTakesUnicodeSpace) {
    EXPECT_EQ(to_upper("rtty-r"), "RTTY-R");
    // Full casing maps one character to several here, so the result is longer than the input.
    EXPECT_EQ(to_upper("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(to_upper("\u00e9t\u00e9 \u01c6"), "\u00c9T\u00c9 \u01c4");
    EXPECT_EQ(to_upper("\xed\xa0\x80x"), "\xed\xa0\x80X");  // a lone surrogate passes through
    // Non-ASCII spaces at either end are stripped with the ASCII ones.
    EXPECT_EQ(strip_white_space("\u3000\t cw \u00a0\n"), "cw");
    // Only the ends are stripped; space inside stays.
    EXPECT_EQ(strip_white_space(" a b "), "a b");
    // A string of white space alone strips to empty.
    EXPECT_EQ(strip_white_space("\u2003"), "");
}

}  // namespace
}  // namespace kovrel::platform
