/*
 * Keeps descriptors 0 to 2 open, on /dev/null when closed, and ignores SIGPIPE so a write to a
 * closed pipe fails instead of ending the process.
 */
#if defined(_WIN32)
#error "POSIX console code must not be built for Windows"
#endif

#include "kovrel/platform/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kovrel::platform {

void prepare_console() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // open takes the lowest free descriptor, often fd itself, which needs no dup2.
            if (null_fd >= 0 && null_fd != fd) {
                ::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kovrel::platform
