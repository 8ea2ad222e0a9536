#pragma once

// The listener on HOST: every accepted socket becomes a session (TLS when a context is given), which
// answers plain HTTP requests and hands WebSocket upgrades to ws_handler.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>

#include "kovrel/service/service_context.hpp"

namespace kovrel::service {

struct ServerState;

// Connections open at once, those still in their handshake included; one more is closed at once.
inline constexpr std::size_t MAX_CONNECTIONS = 1024;

class Server {
public:
    Server(net::any_io_executor ex, ServiceContext ctx, std::optional<net::ssl::context> tls,
           std::size_t connection_limit = MAX_CONNECTIONS);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `host`:`port` (0: any free port) and starts accepting. Throws std::system_error when the
    // address cannot be taken.
    void open(std::string_view host, std::uint16_t port);
    std::uint16_t port() const;
    std::string_view scheme() const;

    // Stops listening and ends every open connection; their handlers finish on the event loop.
    void close();

private:
    std::shared_ptr<ServerState> _state;
};

}  // namespace kovrel::service
