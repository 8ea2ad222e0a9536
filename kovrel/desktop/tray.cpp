/*
 * Builds the platform-free tray content (menu items and tooltip) and the menu actions the platform
 * tray code calls; the actions take a stop_icon callback so each platform removes its own icon
 * before the process exits or hands over.
 */
#include "kovrel/desktop/tray.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kovrel/base/settings.hpp"
#include "kovrel/platform/browser.hpp"
#include "kovrel/platform/process.hpp"

namespace kovrel::desktop {

std::vector<TrayMenuItem> tray_menu(const std::string& rig_name) {
    // Fields in order: separator, label, enabled, is_default, action; only the first entry is the
    // default, so activating the icon opens the homepage.
    return {
        {false, fmt::format("Ouvrir {}", HOMEPAGE_HOST), true, true, TrayAction::open},
        {false, fmt::format("Rig: {}", rig_name), false, false, TrayAction::none},
        {true, "", false, false, TrayAction::none},
        {false, "Changer de rig...", true, false, TrayAction::change_rig},
        {true, "", false, false, TrayAction::none},
        {false, "Quitter", true, false, TrayAction::quit},
    };
}

std::string tray_tooltip(const std::string& rig_name) { return fmt::format("{} \u00b7 {}", APP_NAME, rig_name); }

void on_open() { platform::open_url(std::string(HOMEPAGE)); }

void on_change_rig(const std::function<void()>& stop_icon, const std::filesystem::path& program) {
    stop_icon();
    // Leaves a half-second gap between removing the icon and starting the new instance.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    try {
        platform::start_detached(program, {"--select"});
    } catch (const std::system_error&) {
        // Nothing more is done: the icon is gone and this instance keeps serving.
        return;
    }
    platform::exit_now(0);
}

void on_change_rig(const std::function<void()>& stop_icon) { on_change_rig(stop_icon, platform::own_executable()); }

void on_quit(const std::function<void()>& stop_icon) {
    stop_icon();
    platform::exit_now(0);
}

}  // namespace kovrel::desktop
