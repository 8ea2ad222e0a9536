#pragma once

// Socket options of the listening socket, which differ by platform: listener_posix.cpp, listener_win.cpp.

#include <boost/asio/ip/tcp.hpp>

namespace kovrel::service {

// For an opened, not yet bound acceptor. Throws boost::system::system_error.
void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace kovrel::service
