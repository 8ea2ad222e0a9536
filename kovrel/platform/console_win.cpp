#if !defined(_WIN32)
#error "Windows console code is built for Windows only"
#endif

#include "kovrel/platform/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdint>
#include <initializer_list>

namespace kovrel::platform {

void prepare_console() {
    // A program of the windows subsystem has no console of its own: started from one, it writes to
    // its parent's console (unless its output was redirected, which gives it handles already).
    const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    struct Stream {
        FILE* file;
        const char* mode;
        const char* console;
    };
    for (auto [file, mode, console] : {Stream{stdin, "r", "CONIN$"}, Stream{stdout, "w", "CONOUT$"},
                                       Stream{stderr, "w", "CONOUT$"}}) {
        const intptr_t handle = ::_get_osfhandle(::_fileno(file));
        if (handle != -1 && handle != -2 && handle != 0) continue;
        // Reopened on the console, or on the null device so that no file opened later takes its place.
        if (!(attached && std::freopen(console, mode, file))) std::freopen("NUL", mode, file);
    }
    // UTF-8 bytes go out unchanged: no text-mode line-end translation, and a console shows them as UTF-8.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace kovrel::platform
