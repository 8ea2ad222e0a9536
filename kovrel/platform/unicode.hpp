#pragma once

// Unicode character properties. ICU on Linux, the system's own functions on Windows.

#include <string>
#include <string_view>

namespace kovrel::platform {

// White space as Python's str.isspace() has it: general category Zs, or bidirectional class WS, B or S.
bool is_white_space(char32_t c);

// The value 0-9 of a character of general category Nd, -1 for any other character.
int decimal_digit_value(char32_t c);

// Full Unicode upper-casing of UTF-8 text (one character may become several, as "ß" becomes "SS").
std::string to_upper(std::string_view utf8);

// The UTF-8 text without white space (as above) at either end.
std::string strip_white_space(std::string_view utf8);

}  // namespace kovrel::platform
