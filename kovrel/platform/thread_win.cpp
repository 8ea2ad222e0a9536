/*
 * Gives the Windows build its thread calls. A thread name is set only when the running system
 * exports SetThreadDescription. A pause keeps dispatching the calling thread's window messages
 * until the deadline passes, rather than blocking the thread.
 */
#if !defined(_WIN32)
#error "Windows thread code is built for Windows only"
#endif

#include "kovrel/platform/thread.hpp"

#include <windows.h>

#include <string>

#include "kovrel/platform/win32.hpp"

namespace kovrel::platform {

void set_thread_name(const std::string& name) {
    // Looked up at run time: older Windows versions lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    // When the lookup fails, the call does nothing and reports nothing.
    auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description) set_description(::GetCurrentThread(), win32::widen(name).c_str());
}

void pause_thread(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        MSG message;
        // Drains the queue before each deadline check, so even a zero duration serves pending
        // messages once.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // The wait below ends when the time left runs out or input arrives, and the loop then
        // drains again and re-checks the deadline.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        // Rounded up: a wait rounded down would end the pause early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace kovrel::platform
