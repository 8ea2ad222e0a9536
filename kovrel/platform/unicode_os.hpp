#pragma once

// What each platform's Unicode file supplies to the shared code of unicode.cpp.

#include <string>

namespace kovrel::platform::os {

// Appends the full upper case of one character that is not a surrogate.
void append_upper(std::string& out, char32_t c);

}  // namespace kovrel::platform::os
