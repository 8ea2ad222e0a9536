/*
 * Opens the listening socket and runs a coroutine that accepts connections and hands each one to
 * start_session. Server holds only a shared ServerState, which the accept loop and every session
 * also hold, so they may outlive the Server object. open must be called first. close, also run by
 * the destructor, stops accepting and ends each listed session.
 */
#include "kovrel/service/server.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/service/listener.hpp"
#include "kovrel/service/session.hpp"

namespace kovrel::service {
namespace {

using tcp = net::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

net::awaitable<void> accept_loop(std::shared_ptr<ServerState> state) {
    for (;;) {
        auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
        // Checked before the error: once closed, a socket accepted late is dropped by its
        // destructor.
        if (state->closed) co_return;
        if (ec) {
            // A closed acceptor ends the loop without a warning.
            if (!state->acceptor.is_open()) co_return;
            log::warning(fmt::format("Accept failed: {}", ec.message()));
            // Out of descriptors, typically: give closing connections a moment instead of spinning.
            net::steady_timer pause(state->acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Sessions count from start_session on, so those still in their handshake count too.
        if (state->sessions.size() >= state->connection_limit) {
            // Before any TLS work: a flood of connections costs a descriptor for a moment, no more.
            error_code ignored;
            socket.close(ignored);
            // Logged once each time the limit is reached; the next admitted socket clears
            // at_limit.
            if (!state->at_limit)
                log::warning(fmt::format("Connection limit reached ({} open): new connections are closed", state->sessions.size()));
            state->at_limit = true;
            continue;
        }
        state->at_limit = false;
        start_session(state, std::move(socket));
    }
}

}  // namespace

Server::Server(net::any_io_executor ex, ServiceContext ctx, std::optional<net::ssl::context> tls, std::size_t connection_limit)
    : _state(std::make_shared<ServerState>(std::move(ex), ctx, std::move(tls), connection_limit)) {}

Server::~Server() { close(); }

void Server::open(std::string_view host, std::uint16_t port) {
    auto& acceptor = _state->acceptor;
    try {
        // make_address throws on a malformed host, which is then reported like a failed bind.
        const tcp::endpoint endpoint(net::ip::make_address(host), port);
        acceptor.open(endpoint.protocol());
        set_listener_options(acceptor);
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        error_code ignored;
        acceptor.close(ignored);
        // The system's own text, without Boost's source location.
        throw std::system_error(std::error_code(e.code()), fmt::format("cannot listen on {}:{}", host, port));
    }
    // With port 0 the system picks a free port; this reads back the one actually bound.
    _state->port = acceptor.local_endpoint().port();
    // The loop holds its own copy of the state pointer.
    net::co_spawn(acceptor.get_executor(), accept_loop(_state), log_failure("Server"));
}

std::uint16_t Server::port() const { return _state->port; }

std::string_view Server::scheme() const { return _state->tls ? "wss" : "ws"; }

void Server::close() {
    // A second call does nothing, so the destructor after an explicit close is harmless.
    if (_state->closed) return;
    _state->closed = true;
    error_code ignored;
    _state->acceptor.close(ignored);
    // Each session leaves the list when it ends; work on a copy.
    auto sessions = _state->sessions;
    for (auto& [key, end] : sessions) end();
}

}  // namespace kovrel::service
