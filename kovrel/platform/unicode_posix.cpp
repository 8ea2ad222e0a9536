/*
 * ICU implementations of the character properties and of os::append_upper. White space combines
 * general category Zs with three bidirectional classes. Digits are category Nd with ICU's digit
 * value. Upper-casing passes one character at a time through u_strToUpper in UTF-16.
 */
#if defined(_WIN32)
#error "the ICU Unicode code is not built for Windows"
#endif

#include "kovrel/platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

#include "kovrel/platform/unicode_os.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::platform {

bool is_white_space(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // Category Zs is tested first; the bidirectional test covers white space of other categories.
    if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
    const auto dir = u_charDirection(cp);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

int decimal_digit_value(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_charType(cp) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(cp);
}

namespace os {

// ICU's full mapping, character by character, as upper-casing needs no context.
void append_upper(std::string& out, char32_t c) {
    std::array<UChar, 2> in{};
    int32_t in_len = 0;
    [[maybe_unused]] UBool error = false;
    // One code point fills one or two UTF-16 units, so the two-unit buffer always holds it.
    U16_APPEND(in.data(), in_len, 2, static_cast<UChar32>(c), error);
    std::array<UChar, 8> upper{};
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToUpper(upper.data(), upper.size(), in.data(), in_len, "", &status);
    // On any ICU failure, or output longer than the buffer, the character is kept as it was.
    if (U_FAILURE(status) || len > static_cast<int32_t>(upper.size())) {
        utf8::append(out, c);
        return;
    }
    // U16_NEXT joins surrogate pairs in the output back into single code points before they are
    // re-encoded.
    for (int32_t i = 0; i < len;) {
        UChar32 mapped;
        U16_NEXT(upper.data(), i, len, mapped);
        utf8::append(out, static_cast<char32_t>(mapped));
    }
}

}  // namespace os

}  // namespace kovrel::platform
