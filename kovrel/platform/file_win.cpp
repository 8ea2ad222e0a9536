#if !defined(_WIN32)
#error "Windows file code is built for Windows only"
#endif

#include "kovrel/platform/file.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "kovrel/platform/win32.hpp"

namespace kovrel::platform {

// The C library's narrow names are in the ANSI code page; the wide call takes any path.
std::FILE* open_for_append(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"ab"); }

std::FILE* create_new_file(const std::filesystem::path& path, bool) {
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw win32::last_error(win32::narrow(path.native()));
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        throw std::system_error(EMFILE, std::generic_category(), win32::narrow(path.native()));
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::_close(fd);
        throw std::system_error(error, std::generic_category(), win32::narrow(path.native()));
    }
    return file;
}

void restrict_to_owner(const std::filesystem::path&) {}

}  // namespace kovrel::platform
