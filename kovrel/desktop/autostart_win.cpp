/*
 * Registers the running executable to start at logon by setting the value Kovrel under the current
 * user's Run key to its quoted path. Each registry failure becomes a system_error, which is caught
 * and logged as a warning.
 */
#if !defined(_WIN32)
#error "The Run key is Windows only"
#endif

#include <windows.h>

#include <exception>
#include <string>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/desktop/autostart.hpp"
#include "kovrel/platform/process.hpp"
#include "kovrel/platform/win32.hpp"

namespace kovrel::desktop {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Owns an opened registry key and closes it on destruction; copying is deleted so that the handle
// is closed exactly once.
class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : _key(key) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { ::RegCloseKey(_key); }
    HKEY get() const { return _key; }

private:
    HKEY _key;
};

std::system_error registry_error(LSTATUS status, const std::string& what) {
    return std::system_error(static_cast<int>(status), platform::win32::error_category(), what);
}

}  // namespace

void register_autostart() {
    try {
        // The key is opened, never created, with the one right that setting a value needs.
        HKEY opened = nullptr;
        if (LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &opened);
            status != ERROR_SUCCESS)
            throw registry_error(status, "cannot open the Run key");
        RegistryKey key(opened);
        // Quoting keeps a path that holds spaces from being split into a program and its
        // arguments.
        const std::wstring command = L"\"" + platform::own_executable().wstring() + L"\"";
        // The size is in bytes and counts the terminating null: a 22-character command gives (22 +
        // 1) × 2 = 46 bytes.
        if (LSTATUS status = ::RegSetValueExW(key.get(), L"Kovrel", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
            status != ERROR_SUCCESS)
            throw registry_error(status, "cannot set the Run value");
    } catch (const std::exception& e) {
        log::warning(fmt::format("Autostart: {}", e.what()));
    }
}

}  // namespace kovrel::desktop
