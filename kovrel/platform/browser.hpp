#pragma once

// Implementations: browser_posix.cpp, browser_win.cpp.

#include <string>

namespace kovrel::platform {

// Asks the desktop to open `url` in the default browser; the outcome is not reported.
void open_url(const std::string& url);

}  // namespace kovrel::platform
