#pragma once

#include <string_view>

namespace kovrel::platform {

// The platform's text line end, used in the files Kovrel writes (configuration, log).
#if defined(_WIN32)
inline constexpr std::string_view TEXT_EOL = "\r\n";
#else
inline constexpr std::string_view TEXT_EOL = "\n";
#endif

}  // namespace kovrel::platform
