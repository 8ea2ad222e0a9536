#if !defined(_WIN32)
#error "Windows browser code is built for Windows only"
#endif

#include "kovrel/platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include "kovrel/platform/win32.hpp"

namespace kovrel::platform {

void open_url(const std::string& url) {
    // The outcome of opening a browser is not reported.
    ::ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kovrel::platform
