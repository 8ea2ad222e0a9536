// The floor of the benchmark: a TLS echo server on 127.0.0.1 with no WebSocket and no protocol, one
// thread and one coroutine per connection. Usage: kovrel_tls_echo PORT CERT KEY
#include <array>
#include <cstdint>
#include <iostream>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
// Errors come back as tuple elements, so each failing step ends its connection quietly instead of
// throwing.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

namespace {

// Owns its TLS stream: a failed handshake drops the connection; otherwise each read of up to 4096
// bytes is written back whole before the next read, until a read or write fails or the peer
// closes, and then a TLS shutdown is tried with its error ignored.
net::awaitable<void> echo(ssl::stream<tcp::socket> stream) {
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    if (hec) co_return;
    std::array<char, 4096> buf;
    for (;;) {
        auto [rec, n] = co_await stream.async_read_some(net::buffer(buf), use_tuple);
        if (rec) break;
        auto [wec, written] = co_await net::async_write(stream, net::buffer(buf.data(), n), use_tuple);
        if (wec) break;
    }
    co_await stream.async_shutdown(use_tuple);
}

net::awaitable<void> listen(tcp::acceptor& acceptor, ssl::context& tls) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        // An accept error ends this loop, and with it all accepting.
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true));
        // Each connection runs as its own detached coroutine owning its stream; the TLS context
        // outlives it because main keeps it until run() returns.
        net::co_spawn(acceptor.get_executor(), echo(ssl::stream<tcp::socket>(std::move(socket), tls)), net::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kovrel_tls_echo PORT CERT KEY\n";
        return 2;
    }
    try {
        const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
        net::io_context ioc{1};
        ssl::context tls(ssl::context::tls_server);
        tls.use_certificate_chain_file(argv[2]);
        tls.use_private_key_file(argv[3], ssl::context::pem);
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        net::co_spawn(ioc, listen(acceptor, tls), net::detached);
        net::signal_set stop(ioc, SIGINT, SIGTERM);
        // SIGINT or SIGTERM stops the loop, and run() returns with any open connections left
        // unfinished.
        stop.async_wait([&](auto, int) { ioc.stop(); });
        // Printed only once the acceptor is bound, so a reader of standard output knows
        // connections can now be made.
        std::cout << "ready tls://127.0.0.1:" << port << std::endl;
        ioc.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kovrel_tls_echo: " << e.what() << "\n";
        return 1;
    }
}
