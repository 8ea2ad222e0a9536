/*
 * On POSIX, socket calls report through errno, so both functions read or reset it.
 */
#if defined(_WIN32)
#error "POSIX socket code must not be built for Windows"
#endif

#include "kovrel/platform/socket_error.hpp"

#include <cerrno>

namespace kovrel::platform {

int last_socket_error() noexcept { return errno; }

void clear_socket_error() noexcept { errno = 0; }

}  // namespace kovrel::platform
