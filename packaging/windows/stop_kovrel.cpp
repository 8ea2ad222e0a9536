// Used by the setup and the uninstaller: ends every process whose executable is the given kovrel.exe,
// the identity rule of Kovrel's own eviction (the image path, compared as Windows compares paths),
// and waits for each to end, so that its files can be replaced or removed. Any other process is left
// alone, whatever its name.

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

bool runs(DWORD pid, const wchar_t* executable) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const bool same = ::QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
                      ::CompareStringOrdinal(image.c_str(), static_cast<int>(size), executable, -1, TRUE) == CSTR_EQUAL;
    ::CloseHandle(process);
    return same;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    wchar_t executable[MAX_PATH];
    if (!::GetFullPathNameW(argv[1], MAX_PATH, executable, nullptr)) return 2;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId() || !runs(entry.th32ProcessID, executable)) continue;
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!process) continue;
        if (::TerminateProcess(process, 0)) ::WaitForSingleObject(process, 10000);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return 0;
}
