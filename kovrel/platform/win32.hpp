#pragma once

// What the *_win.cpp files of every subsystem share: UTF-8 <-> UTF-16, the system's message text for
// an error, owned handles, and command-line quoting. Windows only.

#if !defined(_WIN32)
#error "win32.hpp is for the Windows build only"
#endif

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kovrel::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Text in the system's ANSI code page (as console tools print it when their output is a pipe).
std::string ansi_to_utf8(std::string_view ansi);

// The system's own message text for a Win32 error code or an HRESULT, as UTF-8, without the line end
// that FormatMessage leaves; a code the system has no text for gives its number.
std::string error_text(DWORD code);
std::string hresult_text(HRESULT hr);

// Win32 error codes, with error_text() as their message.
const std::error_category& error_category();
// A std::system_error for GetLastError(), its what() reading "{what}: {system text}".
std::system_error last_error(const std::string& what);

// One command-line argument quoted so that the usual command-line parser gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg);
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args);

// The window procedure of a class T whose object is CreateWindowExW's creation parameter: from
// WM_NCCREATE on, messages go to its on_message(window, message, wparam, lparam).
template <typename T>
LRESULT CALLBACK object_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* self = reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->on_message(window, message, wparam, lparam) : ::DefWindowProcW(window, message, wparam, lparam);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : _h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : _h(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr; }
    HANDLE release() {
        HANDLE h = _h;
        _h = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (_h) ::CloseHandle(_h);
        _h = h;
    }

private:
    HANDLE _h = nullptr;
};

}  // namespace kovrel::platform::win32
