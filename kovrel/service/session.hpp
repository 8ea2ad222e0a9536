#pragma once

// One accepted connection from its accept to its end: the TLS handshake when the server has a
// context, answers to plain HTTP requests, then the WebSocket upgrade handed to ws_handler.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "kovrel/service/service_context.hpp"

namespace kovrel::service {

// The server's part that its sessions share; they may outlive the server object on the event loop.
struct ServerState {
    ServerState(net::any_io_executor ex, ServiceContext c, std::optional<net::ssl::context> t, std::size_t limit)
        : ctx(c), tls(std::move(t)), acceptor(ex), connection_limit(limit) {}

    ServiceContext ctx;
    std::optional<net::ssl::context> tls;
    net::ip::tcp::acceptor acceptor;
    std::uint16_t port = 0;
    bool closed = false;
    // Every session from its accept to its end, so that closing the server can end it; their number
    // never exceeds connection_limit.
    std::unordered_map<const void*, std::function<void()>> sessions;
    std::size_t connection_limit;
    bool at_limit = false;  // the limit was reached and logged, and not left since
};

// Starts the session of an accepted socket on the socket's executor; it counts in `sessions` at once.
void start_session(const std::shared_ptr<ServerState>& server, net::ip::tcp::socket socket);

// Completion of a spawned task: logs what escaped it as ERROR "{what}: {error}", except the normal
// ends of a connection (closed, reset, truncated, aborted, timed out).
std::function<void(std::exception_ptr)> log_failure(std::string what);

}  // namespace kovrel::service
