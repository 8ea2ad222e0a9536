#include "kovrel/service/listener.hpp"

#include <winsock2.h>

namespace kovrel::service {

// SO_REUSEADDR would let another process take the port here; exclusive use keeps it ours.
void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
    using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true));
}

}  // namespace kovrel::service
