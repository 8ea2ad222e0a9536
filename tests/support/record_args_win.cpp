// The recording program of the Windows tests (recording_program.hpp): writes its arguments in UTF-8,
// one a line, to its own path followed by ".args", through a temporary file renamed at the end; then
// exits with status 1.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t own[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (size == 0 || size == MAX_PATH) return 2;
    const std::wstring target = std::wstring(own, size) + L".args";
    const std::wstring temporary = target + L".tmp";

    std::string text;
    for (int i = 1; i < argc; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        arg.pop_back();  // the terminating NUL
        text += arg + "\n";
    }
    std::FILE* file = ::_wfopen(temporary.c_str(), L"wb");
    if (!file) return 2;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) return 2;
    return ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 1 : 2;
}
