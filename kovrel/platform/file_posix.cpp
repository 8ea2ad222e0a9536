/*
 * POSIX side of the file helpers, built on the C library and raw descriptors. A failing errno
 * becomes a std::system_error that carries the path. Where a descriptor must be closed first,
 * errno is kept across the close.
 */
#if defined(_WIN32)
#error "POSIX file code must not be built for Windows"
#endif

#include "kovrel/platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kovrel::platform {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace

std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ab"); }

std::FILE* create_new_file(const std::filesystem::path& path, bool owner_only) {
    // O_CREAT with O_EXCL fails on any existing name, and O_NOFOLLOW fails on a final link. The
    // requested mode is further masked by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0) fail(path);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail(path);
    }
    return file;
}

void restrict_to_owner(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO at that name must not hold the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return;  // a link
        fail(path);
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 &&
                    (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!ok) fail(path);
}

}  // namespace kovrel::platform
