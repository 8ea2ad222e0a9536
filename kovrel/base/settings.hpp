#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kovrel/base/build_settings.hpp"

namespace kovrel {

inline constexpr std::string_view HOST = "127.0.0.1";
inline constexpr std::uint16_t PORT = 5395;
inline constexpr std::string_view VERSION = KOVREL_VERSION_VALUE;
inline constexpr std::string_view APP_NAME = "Kovrel";
// Chosen at build time (CMake cache variable KOVREL_HOMEPAGE); never changed at run time.
inline constexpr std::string_view HOMEPAGE = KOVREL_HOMEPAGE_VALUE;
inline constexpr std::string_view HOMEPAGE_HOST = KOVREL_HOMEPAGE_HOST_VALUE;

// Not "null": sandboxed frames, file: and data: pages of any site send it. A request without the
// field (a program, not a browser) is served all the same.
inline constexpr std::array<std::string_view, 5> ALLOWED_ORIGINS = {
    HOMEPAGE,
    "http://" KOVREL_HOMEPAGE_HOST_VALUE,
    "https://127.0.0.1:5395",
    "http://localhost",
    "http://127.0.0.1",
};

}  // namespace kovrel
