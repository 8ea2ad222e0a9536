/*
 * Checks that register_autostart rewrites the per-user Run registry value with the test program's
 * own executable path in quotes. It replaces an existing value and logs nothing.
 */
#include "kovrel/desktop/autostart.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "kovrel/platform/process.hpp"
#include "support/log_capture.hpp"

namespace kovrel::desktop {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Returns nullopt if the value cannot be read. A value of any type other than REG_SZ gives a
// marker string, so the equality check fails visibly. The size passed in is in bytes: 4096 wide
// characters make 8192.
std::optional<std::wstring> run_value() {
    wchar_t data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Kovrel", RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ) return L"(not REG_SZ)";
    return std::wstring(data);
}

void set_run_value(const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, L"Kovrel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

TEST(RegisterAutostart, WritesTheQuotedExecutablePathOverAnOldValue) {
    testing::LogCapture log;
    // The old value has a different path and an extra argument, so a match afterwards proves it
    // was overwritten.
    set_run_value(L"C:\\Old Place\\kovrel.exe --select");
    register_autostart();
    EXPECT_EQ(run_value(), L"\"" + platform::own_executable().wstring() + L"\"");
    EXPECT_TRUE(log.lines().empty());
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Kovrel");
}

}  // namespace
}  // namespace kovrel::desktop
