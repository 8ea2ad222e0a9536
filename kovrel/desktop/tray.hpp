#pragma once

// The tray icon: its menu and tooltip (platform-free), the actions of the menu, and the tray
// thread's body, whose view is per platform.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kovrel::desktop {

// True when this session can show a tray icon (a graphical session, and the tray library loads).
// Settled once when the program loads.
extern const bool HAS_TRAY;

enum class TrayAction { none, open, change_rig, quit };

struct TrayMenuItem {
    bool separator = false;
    std::string label;
    bool enabled = true;
    bool is_default = false;  // shown as the default entry; activating the icon runs it
    TrayAction action = TrayAction::none;
};

// The menu, top to bottom: "Ouvrir {host}", "Rig: {rig}" (disabled), separator, "Changer de rig...",
// separator, "Quitter".
std::vector<TrayMenuItem> tray_menu(const std::string& rig_name);

// "Kovrel · {rig}".
std::string tray_tooltip(const std::string& rig_name);

// Opens HOMEPAGE in the default browser; the outcome is not looked at.
void on_open();

// Stops the icon, waits 0.5 s, starts `program` with the single argument "--select" without waiting
// for it, then ends this process at once with status 0. When the new process cannot be started the
// icon stays stopped and this process runs on.
void on_change_rig(const std::function<void()>& stop_icon, const std::filesystem::path& program);
void on_change_rig(const std::function<void()>& stop_icon);  // Kovrel's own executable

// Stops the icon and ends this process at once with status 0.
[[noreturn]] void on_quit(const std::function<void()>& stop_icon);

// The tray thread's body: shows the icon and runs the tray's loop on the calling thread. Without a
// tray it sleeps for ever, in 60-second steps. A failure of the tray ends it silently.
void run_tray_icon(const std::string& rig_name);

}  // namespace kovrel::desktop
