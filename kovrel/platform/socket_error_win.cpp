/*
 * On Windows, the thread's Winsock error is read and reset through WSAGetLastError and
 * WSASetLastError.
 */
#if !defined(_WIN32)
#error "Windows socket code is built for Windows only"
#endif

#include "kovrel/platform/socket_error.hpp"

#include <winsock2.h>

namespace kovrel::platform {

int last_socket_error() noexcept { return WSAGetLastError(); }

void clear_socket_error() noexcept { WSASetLastError(0); }

}  // namespace kovrel::platform
