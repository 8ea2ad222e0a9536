#include "kovrel/platform/unicode.hpp"

#include "kovrel/platform/utf8.hpp"

namespace kovrel::platform {

std::string strip_white_space(std::string_view text) {
    auto chars = utf8::decode(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) utf8::append(out, chars[i]);
    return out;
}

}  // namespace kovrel::platform
