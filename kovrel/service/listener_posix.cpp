#if defined(_WIN32)
#error "POSIX listener options must not be built for Windows"
#endif

#include "kovrel/service/listener.hpp"

namespace kovrel::service {

// A restart right after connections closed must bind at once; Linux still refuses a second listener.
void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace kovrel::service
