/*
 * Shows the tray icon on Linux desktops through the ayatana appindicator library, loaded with
 * dlopen at run time so the program still runs without it. HAS_TRAY is settled during static
 * initialisation from the environment and the library load. run_tray_icon then either runs GTK's
 * main loop with a TrayIcon on the calling thread, or sleeps for ever. TrayIcon writes the icon
 * PNG to a per-user folder, builds a GTK menu from tray_menu, and routes each entry's activation
 * through a Bound record to the shared action handlers, passing its own stop as the callback.
 */
#if defined(_WIN32)
#error "The appindicator tray is not built for Windows"
#endif

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <list>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/desktop/glib_log.hpp"
#include "kovrel/desktop/icon.hpp"
#include "kovrel/desktop/tray.hpp"

namespace kovrel::desktop {
namespace {

// The tray library, opened at run time so that Kovrel runs (without a tray) where it is missing.
struct AppIndicatorApi {
    decltype(&app_indicator_new) create;
    decltype(&app_indicator_set_status) set_status;
    decltype(&app_indicator_set_menu) set_menu;
    decltype(&app_indicator_set_title) set_title;
    decltype(&app_indicator_set_icon_theme_path) set_icon_theme_path;
    decltype(&app_indicator_set_icon_full) set_icon_full;
    decltype(&app_indicator_set_secondary_activate_target) set_secondary_activate_target;
};

template <typename F>
bool bind(void* library, const char* name, F& out) {
    // dlsym returns null for a missing symbol, which turns into false.
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

const AppIndicatorApi* appindicator() {
    // Function-local static: the library is opened and bound once, on the first call, and the
    // handle is never closed, so the function pointers stay valid for the life of the process.
    static const std::optional<AppIndicatorApi> api = []() -> std::optional<AppIndicatorApi> {
        void* library = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        AppIndicatorApi a{};
        // The && chain stops at the first missing symbol, and any gap yields nullopt rather than a
        // half-filled table.
        const bool complete = bind(library, "app_indicator_new", a.create) &&
                              bind(library, "app_indicator_set_status", a.set_status) &&
                              bind(library, "app_indicator_set_menu", a.set_menu) &&
                              bind(library, "app_indicator_set_title", a.set_title) &&
                              bind(library, "app_indicator_set_icon_theme_path", a.set_icon_theme_path) &&
                              bind(library, "app_indicator_set_icon_full", a.set_icon_full) &&
                              bind(library, "app_indicator_set_secondary_activate_target",
                                   a.set_secondary_activate_target);
        if (!complete) return std::nullopt;
        return a;
    }();
    return api ? &*api : nullptr;
}

bool graphical_session() {
    // Either variable counts only when set and non-empty.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// Tray icons live on the D-Bus session bus: without one (a bare X server, a remote shell) nothing
// could show the icon, and GLib would only log that it found no bus.
bool session_bus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The error_code overload keeps is_socket from throwing when the path is missing or
    // unreadable; a relative XDG_RUNTIME_DIR is not used.
    return run && run[0] == '/' && std::filesystem::is_socket(std::filesystem::path(run) / "bus", ec);
}

// Where the indicator reads the icon file: the user's runtime folder, else the cache folder.
std::filesystem::path icon_folder() {
    // Each variable must hold an absolute path; e.g. XDG_RUNTIME_DIR=/run/user/1000 gives
    // /run/user/1000/kovrel, while a relative value falls through to the next choice.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return std::filesystem::path(run) / "kovrel";
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::filesystem::path(cache) / "kovrel";
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache" / "kovrel";
    // Propagates out of the TrayIcon constructor and ends the tray thread through run_tray_icon's
    // catch.
    throw std::runtime_error("no folder for the tray icon");
}

// The icon and its menu; lives on the tray thread, which alone touches GTK.
class TrayIcon {
public:
    TrayIcon(const AppIndicatorApi& api, const std::string& rig_name) : _api(api) {
        const auto folder = icon_folder();
        std::filesystem::create_directories(folder);
        write_icon_png(folder / "kovrel.png");

        // The icon name "kovrel" given here and to set_icon_full matches the stem of the file
        // written above, and the theme path points the indicator at that folder.
        _indicator = _api.create(std::string(APP_NAME).c_str(), "kovrel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!_indicator) throw std::runtime_error("tray icon could not be created");
        _api.set_icon_theme_path(_indicator, folder.c_str());
        _api.set_icon_full(_indicator, "kovrel", std::string(APP_NAME).c_str());
        _api.set_title(_indicator, tray_tooltip(rig_name).c_str());

        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : tray_menu(rig_name)) {
            if (item.separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            gtk_widget_set_sensitive(entry, item.enabled);
            if (item.is_default) {
                // Menus here have no default entry of their own: show it in bold, and let
                // activating the icon run it.
                gchar* markup = g_markup_printf_escaped("<b>%s</b>", item.label.c_str());
                gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(entry))), markup);
                g_free(markup);
                _api.set_secondary_activate_target(_indicator, entry);
            }
            if (item.action != TrayAction::none) {
                // std::list never moves existing elements on push_back, so the Bound addresses
                // handed to earlier signal handlers stay valid, which a vector's reallocation
                // would not guarantee.
                _actions.push_back({this, item.action});
                g_signal_connect(entry, "activate", G_CALLBACK(&TrayIcon::activated), &_actions.back());
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        _api.set_menu(_indicator, GTK_MENU(menu));
        _api.set_status(_indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    // Copying is deleted because each Bound and its signal handler hold this object's address.
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void stop() {
        // Hides the icon, then runs pending GTK events so the change is handled before the caller
        // ends the process.
        _api.set_status(_indicator, APP_INDICATOR_STATUS_PASSIVE);
        while (gtk_events_pending()) gtk_main_iteration();
    }

private:
    struct Bound {
        TrayIcon* icon;
        TrayAction action;
    };

    // GTK signal handler: data is the Bound given at connection time, carrying the TrayIcon and
    // the action of the entry that fired.
    static void activated(GtkMenuItem*, gpointer data) {
        const auto* bound = static_cast<const Bound*>(data);
        TrayIcon* icon = bound->icon;
        switch (bound->action) {
            case TrayAction::open: on_open(); break;
            case TrayAction::change_rig: on_change_rig([icon] { icon->stop(); }); break;
            // on_quit never returns, so control does not reach the next case.
            case TrayAction::quit: on_quit([icon] { icon->stop(); });
            case TrayAction::none: break;
        }
    }

    const AppIndicatorApi& _api;
    AppIndicator* _indicator = nullptr;
    std::list<Bound> _actions;  // stable addresses for the signal handlers
};

void show_tray_icon(const std::string& rig_name) {
    forward_glib_log();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK could not start");
    // appindicator() is non-null here because this runs only when HAS_TRAY is true; the icon lives
    // on this stack frame for as long as gtk_main runs, which keeps its Bound records valid.
    TrayIcon icon(*appindicator(), rig_name);
    gtk_main();
}

}  // namespace

// The && chain loads the library only once a graphical session and a session bus are found.
const bool HAS_TRAY = graphical_session() && session_bus() && appindicator() != nullptr;

void run_tray_icon(const std::string& rig_name) {
    // With a tray this returns when gtk_main ends or the tray throws; without one it never
    // returns.
    if (HAS_TRAY) {
        try {
            show_tray_icon(rig_name);
        } catch (const std::exception&) {
            // A failing tray ends this thread only; the service runs on without an icon.
        }
        return;
    }
    while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace kovrel::desktop
