/*
 * Upper-casing and trimming shared by both platforms, done on decoded code points and re-encoded
 * with utf8::append. Bytes that start no valid sequence come back as U+FFFD.
 */
#include "kovrel/platform/unicode.hpp"

#include "kovrel/platform/unicode_os.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::platform {

std::string to_upper(std::string_view text) {
    std::string out;
    // Only a starting size: full upper-casing can make the text longer.
    out.reserve(text.size());
    for (char32_t c : utf8::decode(text)) {
        // Surrogates (kept from JSON escapes) have no case.
        if (c >= 0xD800 && c <= 0xDFFF)
            utf8::append(out, c);
        else
            os::append_upper(out, c);
    }
    return out;
}

std::string strip_white_space(std::string_view text) {
    // Trimming works on code point indices, so white space made of several bytes is removed whole;
    // empty or all-space text gives an empty string.
    auto chars = utf8::decode(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) utf8::append(out, chars[i]);
    return out;
}

}  // namespace kovrel::platform
