/*
 * Chooses the per-user data folder on POSIX: under XDG_CONFIG_HOME when it is absolute, else under
 * HOME's .config, else it throws.
 */
#if defined(_WIN32)
#error "POSIX data folder code must not be built for Windows"
#endif

#include "kovrel/platform/data_folder.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kovrel::platform {

std::filesystem::path default_data_folder() {
    // An unset, empty or relative value falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "kovrel";
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config" / "kovrel";
    throw std::runtime_error("no home folder: HOME is not set");
}

}  // namespace kovrel::platform
