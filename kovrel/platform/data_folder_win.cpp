/*
 * Chooses the per-user data folder on Windows as AppData\Roaming\Kovrel under the home folder.
 * Home comes from USERPROFILE, then from HOMEDRIVE joined to HOMEPATH, and last from the shell's
 * known profile folder, which throws when even that gives nothing.
 */
#if !defined(_WIN32)
#error "Windows data folder code is built for Windows only"
#endif

#include "kovrel/platform/data_folder.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

#include "kovrel/platform/win32.hpp"

namespace kovrel::platform {
namespace {

std::wstring environment(const wchar_t* name) {
    // The first call returns the size including the terminating null. The second returns the
    // length without it, so the resize drops the null.
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

std::filesystem::path shell_profile_folder() {
    PWSTR folder = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(hr) && folder) path = folder;
    ::CoTaskMemFree(folder);
    // CoTaskMemFree accepts null, so the buffer is released on both paths before any throw.
    if (path.empty()) throw std::runtime_error("no home folder: " + win32::hresult_text(hr));
    return path;
}

}  // namespace

std::filesystem::path default_data_folder() {
    std::filesystem::path home;
    if (auto profile = environment(L"USERPROFILE"); !profile.empty()) {
        home = profile;
    } else if (auto drive = environment(L"HOMEDRIVE"), path = environment(L"HOMEPATH"); !path.empty()) {
        home = drive + path;
    } else {
        home = shell_profile_folder();
    }
    return home / "AppData" / "Roaming" / "Kovrel";
}

}  // namespace kovrel::platform
