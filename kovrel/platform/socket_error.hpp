#pragma once

// The error that the last socket call of the calling thread left, where the system keeps it: errno on
// POSIX, WSAGetLastError() on Windows (whose socket calls leave errno alone). Code that reads it after
// a library made the socket call itself (OpenSSL's socket BIO) must take it from here. Implementations:
// socket_error_posix.cpp, socket_error_win.cpp.

namespace kovrel::platform {

// The code, in the system's own numbering (the numbering of Asio's system-category errors), or 0.
int last_socket_error() noexcept;

// Sets it to 0, so that a later 0 means that no socket call failed in between.
void clear_socket_error() noexcept;

}  // namespace kovrel::platform
