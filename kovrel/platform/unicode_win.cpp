/*
 * Windows implementations of the character properties and of os::append_upper. Each call converts
 * one code point to UTF-16 and asks GetStringTypeW, FoldStringW or LCMapStringEx about it. Because
 * the system maps a character's upper case to a single character, the LONG_UPPER table is checked
 * first for the longer mappings. Digit detection uses digit folding, then character types inside
 * the BMP and a run-of-ten test beyond it.
 */
#if !defined(_WIN32)
#error "the Windows Unicode code is built for Windows only"
#endif

#include "kovrel/platform/unicode.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "kovrel/platform/unicode_os.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::platform {
namespace {

// One code point in UTF-16, with `size` telling how many of the two units are used.
struct Utf16 {
    std::array<wchar_t, 2> units{};
    int size = 0;
};

// Standard surrogate-pair encoding; for example U+10437 becomes 0x0437 after the subtraction, then
// 0xD800 + 1 = 0xD801 and 0xDC00 + 0x37 = 0xDC37.
Utf16 to_utf16(char32_t c) {
    Utf16 out;
    if (c >= 0x10000) {
        c -= 0x10000;
        out.units = {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
        out.size = 2;
    } else {
        out.units[0] = static_cast<wchar_t>(c);
        out.size = 1;
    }
    return out;
}

// The type flags of the character's first UTF-16 unit for the given information class; when the
// system call fails the result is 0, which has no flag set.
WORD char_type(DWORD info, char32_t c) {
    auto w = to_utf16(c);
    std::array<WORD, 2> types{};
    if (!::GetStringTypeW(info, w.units.data(), w.size, types.data())) return 0;
    return types[0];
}

// The ASCII digit that Windows folds the character to, -1 when it folds to none.
int folded_digit(char32_t c) {
    auto w = to_utf16(c);
    std::array<wchar_t, 4> folded{};
    // The output must be exactly one character from '0' to '9'; anything longer or any other
    // character counts as no digit.
    int n = ::FoldStringW(MAP_FOLDDIGITS, w.units.data(), w.size, folded.data(), static_cast<int>(folded.size()));
    if (n != 1 || folded[0] < L'0' || folded[0] > L'9') return -1;
    return folded[0] - L'0';
}

// Windows upper-cases one character into one. These are the characters whose full upper case is
// longer (Unicode's unconditional SpecialCasing mappings), which ICU gives on the other platforms.
struct LongUpper {
    char32_t from;
    std::array<char32_t, 3> to;
};
// Searched by linear scan on `from`. Unused slots of `to` are 0 and are skipped when appending.
constexpr std::array LONG_UPPER = std::to_array<LongUpper>({
    {0x00DF, {0x0053, 0x0053}}, {0x0149, {0x02BC, 0x004E}}, {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}}, {0x1E97, {0x0054, 0x0308}}, {0x1E98, {0x0057, 0x030A}}, {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}}, {0x1F50, {0x03A5, 0x0313}}, {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}}, {0x1F82, {0x1F0A, 0x0399}}, {0x1F83, {0x1F0B, 0x0399}}, {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}}, {0x1F86, {0x1F0E, 0x0399}}, {0x1F87, {0x1F0F, 0x0399}}, {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}}, {0x1F8A, {0x1F0A, 0x0399}}, {0x1F8B, {0x1F0B, 0x0399}}, {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}}, {0x1F8E, {0x1F0E, 0x0399}}, {0x1F8F, {0x1F0F, 0x0399}}, {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}}, {0x1F92, {0x1F2A, 0x0399}}, {0x1F93, {0x1F2B, 0x0399}}, {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}}, {0x1F96, {0x1F2E, 0x0399}}, {0x1F97, {0x1F2F, 0x0399}}, {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}}, {0x1F9A, {0x1F2A, 0x0399}}, {0x1F9B, {0x1F2B, 0x0399}}, {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}}, {0x1F9E, {0x1F2E, 0x0399}}, {0x1F9F, {0x1F2F, 0x0399}}, {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}}, {0x1FA2, {0x1F6A, 0x0399}}, {0x1FA3, {0x1F6B, 0x0399}}, {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}}, {0x1FA6, {0x1F6E, 0x0399}}, {0x1FA7, {0x1F6F, 0x0399}}, {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}}, {0x1FAA, {0x1F6A, 0x0399}}, {0x1FAB, {0x1F6B, 0x0399}}, {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}}, {0x1FAE, {0x1F6E, 0x0399}}, {0x1FAF, {0x1F6F, 0x0399}}, {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}}, {0x1FB4, {0x0386, 0x0399}}, {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399}}, {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}}, {0x1FC4, {0x0389, 0x0399}}, {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399}}, {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}}, {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}}, {0x1FE7, {0x03A5, 0x0308, 0x0342}}, {0x1FF2, {0x1FFA, 0x0399}},
    {0x1FF3, {0x03A9, 0x0399}}, {0x1FF4, {0x038F, 0x0399}}, {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}}, {0xFB00, {0x0046, 0x0046}},
    {0xFB01, {0x0046, 0x0049}}, {0xFB02, {0x0046, 0x004C}}, {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}}, {0xFB06, {0x0053, 0x0054}},
    {0xFB13, {0x0544, 0x0546}}, {0xFB14, {0x0544, 0x0535}}, {0xFB15, {0x0544, 0x053B}}, {0xFB16, {0x054E, 0x0546}},
    {0xFB17, {0x0544, 0x053D}},
});

}  // namespace

bool is_white_space(char32_t c) {
    // Bidirectional classes WS, B and S; plus the spaces that are not controls, which are category
    // Zs (U+00A0 and U+202F have another bidirectional class).
    switch (char_type(CT_CTYPE2, c)) {
        case C2_WHITESPACE:
        case C2_BLOCKSEPARATOR:
        case C2_SEGMENTSEPARATOR: return true;
        default: break;
    }
    // Controls such as tab carry C1_SPACE too, so they count only when their bidirectional class
    // already matched above.
    const WORD type1 = char_type(CT_CTYPE1, c);
    return (type1 & C1_SPACE) && !(type1 & C1_CNTRL);
}

int decimal_digit_value(char32_t c) {
    const int value = folded_digit(c);
    if (value < 0) return -1;
    if (c < 0x10000) {
        // Windows counts superscripts and the like as digits too, but also as punctuation.
        const WORD type1 = char_type(CT_CTYPE1, c);
        return (type1 & C1_DIGIT) && !(type1 & C1_PUNCT) ? value : -1;
    }
    // Beyond the BMP the character types carry nothing; category Nd digits always come as a run of
    // ten consecutive characters 0 to 9.
    const char32_t zero = c - static_cast<char32_t>(value);
    for (int i = 0; i < 10; ++i)
        if (folded_digit(zero + static_cast<char32_t>(i)) != i) return -1;
    return value;
}

namespace os {

void append_upper(std::string& out, char32_t c) {
    // The table takes precedence over the system mapping for the characters it lists.
    auto longer = std::ranges::find(LONG_UPPER, c, &LongUpper::from);
    if (longer != LONG_UPPER.end()) {
        for (char32_t u : longer->to)
            if (u != 0) utf8::append(out, u);
        return;
    }
    auto w = to_utf16(c);
    std::array<wchar_t, 4> upper{};
    // The invariant locale with linguistic casing keeps the result from depending on the user's
    // language settings.
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, w.units.data(), w.size,
                            upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (n == 1) {
        utf8::append(out, upper[0]);
    } else if (n == 2 && upper[0] >= 0xD800 && upper[0] < 0xDC00) {
        utf8::append(out, 0x10000 + ((static_cast<char32_t>(upper[0]) - 0xD800) << 10) +
                              (static_cast<char32_t>(upper[1]) - 0xDC00));
    } else {
        // A failed mapping, or any other output shape, keeps the character unchanged.
        utf8::append(out, c);
    }
}

}  // namespace os

}  // namespace kovrel::platform
