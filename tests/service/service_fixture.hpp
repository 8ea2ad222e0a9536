#pragma once

// The real server on an ephemeral loopback port, the real controller in simulation mode, and Beast
// clients: all on one event loop on the test's thread.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "kovrel/rig/controller.hpp"
#include "kovrel/service/broadcast.hpp"
#include "kovrel/service/handler.hpp"
#include "kovrel/service/server.hpp"
#include "support/log_capture.hpp"

namespace kovrel::service::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

inline net::awaitable<void> sleep_for(std::chrono::steady_clock::duration span) {
    net::steady_timer timer(co_await net::this_coro::executor, span);
    co_await timer.async_wait(net::use_awaitable);
}

// A WebSocket client. `origins`: the Origin fields to send (none when empty), `origin_name` the
// field name's spelling.
template <typename NextLayer>
class BasicClient {
public:
    template <typename... Args>
    explicit BasicClient(Args&&... args) : ws(std::forward<Args>(args)...) {}

    net::awaitable<void> handshake(std::uint16_t port, std::vector<std::string> origins, std::string origin_name) {
        ws.set_option(websocket::stream_base::decorator([origins, origin_name](websocket::request_type& req) {
            for (const auto& o : origins) req.insert(origin_name, o);
        }));
        co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", net::use_awaitable);
    }

    net::awaitable<std::string> read() {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, net::use_awaitable);
        co_return beast::buffers_to_string(buffer.data());
    }

    // Reads until the connection ends; gives the close frame received (code 0 without one) and the
    // messages that came before it.
    net::awaitable<std::pair<websocket::close_reason, std::vector<std::string>>> read_until_closed() {
        std::vector<std::string> messages;
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
            if (ec) co_return std::pair{ws.reason(), messages};
            messages.push_back(beast::buffers_to_string(buffer.data()));
        }
    }

    // (Views, not strings: GCC 12 cannot make a string from a literal inside a co_await expression.)
    net::awaitable<void> send(std::string_view text) {
        ws.text(true);
        co_await ws.async_write(net::buffer(text), net::use_awaitable);
    }

    net::awaitable<void> send_binary(std::string_view bytes) {
        ws.binary(true);
        co_await ws.async_write(net::buffer(bytes), net::use_awaitable);
    }

    net::awaitable<void> close() { co_await ws.async_close(websocket::close_code::normal, net::use_awaitable); }

    websocket::stream<NextLayer> ws;
};

using Client = BasicClient<beast::tcp_stream>;
using TlsClient = BasicClient<beast::ssl_stream<beast::tcp_stream>>;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.set_loop(ioc.get_executor());
        log.clear();  // the controller's own start-up line
    }

    void start_server(std::optional<net::ssl::context> tls = std::nullopt, std::size_t connection_limit = MAX_CONNECTIONS) {
        server = std::make_unique<Server>(ioc.get_executor(), ServiceContext{rig, clients}, std::move(tls), connection_limit);
        server->open("127.0.0.1", 0);
    }

    void start_poller() {
        net::co_spawn(ioc, poll_rig_status(ServiceContext{rig, clients}),
                      net::bind_cancellation_slot(_poller_cancel.slot(), [](std::exception_ptr) {}));
        _poller = true;
    }

    std::uint16_t port() const { return server->port(); }

    // Runs `body` on the loop within `limit`, then closes the server, stops the poller and lets the
    // loop drain. A failure inside `body` fails the test.
    void run(std::function<net::awaitable<void>()> body, std::chrono::seconds limit = 20s) {
        std::exception_ptr failure;
        bool done = false;
        net::steady_timer guard(ioc, limit);
        guard.async_wait([&](boost::system::error_code ec) {
            if (!ec) ioc.stop();
        });
        net::co_spawn(ioc, body(), [&](std::exception_ptr e) {
            failure = e;
            done = true;
            guard.cancel();
            if (server) server->close();
            if (_poller) _poller_cancel.emit(net::cancellation_type::terminal);
        });
        ioc.run();
        ASSERT_TRUE(done) << "the test body did not finish within " << limit.count() << " s";
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                FAIL() << "the test body failed: " << e.what();
            }
        }
    }

    // (Origins are passed as named vectors: GCC 12 miscompiles braced lists inside co_await expressions.)
    net::awaitable<std::unique_ptr<Client>> connect(std::vector<std::string> origins, std::string origin_name = "Origin") {
        auto client = std::make_unique<Client>(co_await net::this_coro::executor);
        co_await beast::get_lowest_layer(client->ws).async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()),
                                                                   net::use_awaitable);
        co_await client->handshake(port(), std::move(origins), std::move(origin_name));
        co_return client;
    }
    net::awaitable<std::unique_ptr<Client>> connect() { return connect(LOCALHOST); }

    const std::vector<std::string> LOCALHOST{"http://localhost"};
    const std::vector<std::string> NO_ORIGIN{};

    // Waits (up to 2 s) until the log holds `line`.
    net::awaitable<void> wait_for_log(const std::string& line) {
        for (int i = 0; i < 200 && !log.contains(line); ++i) co_await sleep_for(10ms);
        EXPECT_TRUE(log.contains(line)) << "missing log line: " << line;
    }

    net::io_context ioc{1};
    kovrel::testing::LogCapture log;
    rig::OmniRigController rig{"IC-7300"};
    ClientRegistry clients;
    std::unique_ptr<Server> server;

private:
    net::cancellation_signal _poller_cancel;
    bool _poller = false;
};

}  // namespace kovrel::service::testing
