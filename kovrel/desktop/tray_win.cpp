/*
 * Shows the tray icon on Windows through Shell_NotifyIcon, owned by a never-shown top-level window
 * whose messages drive everything on the tray thread. run_tray_icon builds a TrayIcon, which
 * registers the window class, creates the window, draws an icon at the monitor's small-icon size
 * and adds it, then pumps messages. Clicks on the icon arrive as TRAY_MESSAGE: a left click runs
 * the default menu entry, a right click or the context-menu key opens a popup built from
 * tray_menu. The TaskbarCreated broadcast re-adds the icon after Explorer restarts.
 */
#if !defined(_WIN32)
#error "The notification-area icon of Shell_NotifyIcon is Windows only"
#endif

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "kovrel/base/settings.hpp"
#include "kovrel/desktop/icon.hpp"
#include "kovrel/desktop/tray.hpp"
#include "kovrel/platform/win32.hpp"

namespace kovrel::desktop {
namespace {

namespace win32 = platform::win32;

// The callback message the shell posts to the window for icon events.
constexpr UINT TRAY_MESSAGE = WM_APP + 1;
// Together with the window handle, identifies this icon to NIM_ADD and NIM_DELETE.
constexpr UINT ICON_ID = 1;
// Menu entry i gets command id FIRST_COMMAND + i, e.g. "Changer de rig..." at index 3 gets 103;
// TrackPopupMenu returns 0 when nothing is chosen, which lies below this base.
constexpr UINT FIRST_COMMAND = 100;

// A colour icon from the picture drawn at `size` pixels: a 32-bit top-down colour bitmap, fully
// opaque, and an all-zero mask.
HICON make_hicon(int size) {
    const IconPicture picture = draw_icon(size);
    const int N = size;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = N;
    // A negative height makes the bitmap top-down, so the picture's first row is the first row of
    // pixels.
    header.bV5Height = -N;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!colour) throw win32::last_error("tray icon bitmap");
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < N * N; ++i) {
        const auto* rgb = &picture.rgb[static_cast<std::size_t>(i) * 3];
        // picture.rgb holds three bytes per pixel, red first; they are packed as 0xAARRGGBB with
        // alpha forced to 0xFF, e.g. (10, 20, 30) becomes 0xFF0A141E.
        pixels[i] = 0xFF000000u | (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
    }
    HBITMAP mask = ::CreateBitmap(N, N, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    // CreateIconIndirect copies the bitmaps, so both are deleted here whether or not it succeeded.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(colour);
    if (!icon) throw win32::last_error("tray icon");
    return icon;
}

// The icon and its hidden message window, on the tray thread. Everything here runs on that thread.
class TrayIcon {
public:
    explicit TrayIcon(const std::string& rig_name) : _menu(tray_menu(rig_name)), _tooltip(win32::widen(tray_tooltip(rig_name))) {
        _taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &win32::object_window_proc<TrayIcon>;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"KovrelTray";
        ::RegisterClassExW(&window_class);
        // A top-level window that is never shown (a message-only window does not get the
        // TaskbarCreated broadcast).
        _window = ::CreateWindowExW(0, L"KovrelTray", L"Kovrel", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    window_class.hInstance, this);
        if (!_window) throw win32::last_error("tray window");
        // The window must exist first: icon_size reads the DPI of this window's monitor.
        _icon = make_hicon(icon_size());
        add();
    }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    // Removes the icon from the notification area before releasing the window and icon handles it
    // refers to.
    ~TrayIcon() {
        stop();
        if (_window) ::DestroyWindow(_window);
        if (_icon) ::DestroyIcon(_icon);
    }

    void run() {
        MSG message;
        // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Its window's messages, through object_window_proc.
    LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Messages sent during CreateWindowExW arrive before its return value is stored in
        // _window, so the handle is taken from the first message.
        if (!_window) _window = window;
        if (message == TRAY_MESSAGE) {
            // The low word of lparam carries the mouse or context-menu message that hit the icon.
            switch (LOWORD(lparam)) {
                case WM_LBUTTONUP: run_default(); break;
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU: show_menu(); break;
                default: break;
            }
            return 0;
        }
        // RegisterWindowMessageW returns 0 on failure; the second test keeps a zero message number
        // from matching.
        if (message == _taskbar_created && _taskbar_created != 0) {
            // Explorer restarted: the icon must be added again.
            _shown = false;
            // _shown is cleared first so that a failing add leaves stop with nothing to delete.
            try {
                // The shell may come back at another scale.
                if (HICON icon = make_hicon(icon_size())) {
                    ::DestroyIcon(_icon);
                    _icon = icon;
                }
                add();
            } catch (const std::exception&) {
                // Without an icon the service runs on.
            }
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    void stop() {
        // Skipped when the icon was never added or is already removed, so stop from an action
        // handler followed by stop from the destructor deletes only once.
        if (!_shown) return;
        NOTIFYICONDATAW data = icon_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        _shown = false;
    }

private:
    // The notification area shows small icons: their size at the scale of the window's monitor.
    int icon_size() const { return ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(_window)); }

    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = _window;
        data.uID = ICON_ID;
        return data;
    }

    void add() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = TRAY_MESSAGE;
        data.hIcon = _icon;
        lstrcpynW(data.szTip, _tooltip.c_str(), static_cast<int>(std::size(data.szTip)));
        if (!::Shell_NotifyIconW(NIM_ADD, &data)) throw std::runtime_error("the notification area refused the icon");
        _shown = true;
    }

    void run_action(TrayAction action) {
        switch (action) {
            case TrayAction::open: on_open(); break;
            case TrayAction::change_rig: on_change_rig([this] { stop(); }); break;
            // on_quit never returns, so control does not fall into the next case.
            case TrayAction::quit: on_quit([this] { stop(); });
            case TrayAction::none: break;
        }
    }

    void run_default() {
        // Runs every entry marked default and enabled; tray_menu marks only the first, so a left
        // click opens the homepage.
        for (const auto& item : _menu)
            if (item.is_default && item.enabled) run_action(item.action);
    }

    void show_menu() {
        HMENU menu = ::CreatePopupMenu();
        if (!menu) return;
        for (std::size_t i = 0; i < _menu.size(); ++i) {
            const auto& item = _menu[i];
            const UINT id = FIRST_COMMAND + static_cast<UINT>(i);
            if (item.separator) {
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            ::AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), id, win32::widen(item.label).c_str());
            if (item.is_default) ::SetMenuDefaultItem(menu, id, FALSE);
        }
        POINT at{};
        ::GetCursorPos(&at);
        // Without this the menu does not close when the user clicks elsewhere.
        ::SetForegroundWindow(_window);
        // TPM_RETURNCMD makes the chosen id the return value instead of a WM_COMMAND, and
        // TPM_NONOTIFY holds back notification messages, so the choice is handled right here.
        const UINT chosen = static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                                               at.y, 0, _window, nullptr));
        ::DestroyMenu(menu);
        // The range test drops 0 (no choice) and any id beyond the menu.
        if (chosen >= FIRST_COMMAND && chosen < FIRST_COMMAND + _menu.size())
            run_action(_menu[chosen - FIRST_COMMAND].action);
    }

    std::vector<TrayMenuItem> _menu;
    std::wstring _tooltip;
    UINT _taskbar_created = 0;
    HWND _window = nullptr;
    HICON _icon = nullptr;
    bool _shown = false;
};

}  // namespace

// The notification area belongs to every Windows desktop session.
const bool HAS_TRAY = true;

void run_tray_icon(const std::string& rig_name) {
    try {
        TrayIcon icon(rig_name);
        icon.run();
    } catch (const std::exception&) {
        // A failing tray ends this thread only; the service runs on without an icon.
    }
}

}  // namespace kovrel::desktop
