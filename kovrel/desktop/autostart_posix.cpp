/*
 * Registers the running executable to start with the desktop session by writing an autostart entry
 * into the user's XDG config folder; any failure is logged as a warning and never propagates.
 */
#if defined(_WIN32)
#error "The freedesktop autostart entry is not built for Windows"
#endif

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/desktop/autostart.hpp"
#include "kovrel/platform/process.hpp"

namespace kovrel::desktop {
namespace {

std::filesystem::path autostart_folder() {
    // Only an absolute XDG_CONFIG_HOME counts; an empty or relative one falls back to
    // HOME/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config" / "autostart";
    throw std::runtime_error("no home folder: HOME is not set");
}

}  // namespace

void register_autostart() {
    try {
        write_autostart_entry(autostart_folder(), platform::own_executable());
    } catch (const std::exception& e) {
        log::warning(fmt::format("Autostart: {}", e.what()));
    }
}

}  // namespace kovrel::desktop
