// Child program for the process tests: `echo ARG...` prints each argument followed by "|";
// `streams` writes "out" and "err" and exits with 3; `sleep MS` sleeps; `close-and-sleep MS` closes its
// output streams first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"echo") {
        for (int i = 2; i < argc; ++i) {
            char utf8[1024];
            int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, nullptr, nullptr);
            std::fwrite(utf8, 1, n > 0 ? static_cast<std::size_t>(n - 1) : 0, stdout);
            std::fputc('|', stdout);
        }
        return 0;
    }
    if (mode == L"streams") {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        return 3;
    }
    if (mode == L"sleep" && argc > 2) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"close-and-sleep" && argc > 2) {
        std::fclose(stdout);
        std::fclose(stderr);
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    return 2;
}
