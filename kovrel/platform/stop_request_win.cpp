#if !defined(_WIN32)
#error "Windows stop requests are built for Windows only"
#endif

#include "kovrel/platform/stop_request.hpp"

#include <windows.h>

#include <mutex>
#include <thread>

#include "kovrel/platform/thread.hpp"

namespace kovrel::platform {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"KovrelStopRequests";

std::once_flag g_window_started;
std::mutex g_lock;
StopRequests::Handler g_handler;  // under g_lock

// False when no instance takes the request: the system's default then applies.
bool hand_on(const char* name) {
    std::lock_guard lock(g_lock);
    if (!g_handler) return false;
    g_handler(name);
    return true;
}

// The system ends the process once these handlers return: keep this thread until the stop, which
// ends the process itself, is done.
[[noreturn]] void wait_for_the_end() {
    for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return hand_on("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return hand_on("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        if (hand_on("console closed")) wait_for_the_end();
        return FALSE;
    case CTRL_LOGOFF_EVENT:
        if (hand_on("logoff")) wait_for_the_end();
        return FALSE;
    case CTRL_SHUTDOWN_EVENT:
        if (hand_on("shutdown")) wait_for_the_end();
        return FALSE;
    default:
        return FALSE;
    }
}

// A program of the windows subsystem that loads user32 gets no logoff or shutdown console event: the
// end of the session reaches it as messages to its top-level windows.
LRESULT CALLBACK session_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // FALSE: another program vetoed the end, and the session goes on.
        if (wparam && hand_on("end of session")) wait_for_the_end();
        return 0;
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// Never shown. Not a message-only window: those do not receive the session's broadcast messages.
void run_session_window() {
    set_thread_name("session-end");
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = session_window;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    if (!::RegisterClassW(&window_class)) return;
    HWND window = ::CreateWindowExW(0, WINDOW_CLASS, L"Kovrel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                    window_class.hInstance, nullptr);
    if (!window) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

StopRequests::StopRequests(Handler on_stop) {
    {
        std::lock_guard lock(g_lock);
        g_handler = std::move(on_stop);
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    // It lives as long as the process; without an instance its messages take the default answers.
    std::call_once(g_window_started, [] { std::thread(run_session_window).detach(); });
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(g_lock);
    g_handler = nullptr;
}

}  // namespace kovrel::platform
