#include "kovrel/service/tls_stream.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kovrel::service {
namespace {

namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using namespace net::experimental::awaitable_operators;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// A throwaway self-signed P-256 pair: made in a moment, and the client verifies nothing anyway.
ssl::context make_server_context() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("test key or certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("test certificate signature");
    ssl::context ctx(ssl::context::tls_server);
    if (SSL_CTX_use_certificate(ctx.native_handle(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.native_handle(), key.get()) != 1)
        throw std::runtime_error("test server context");
    return ctx;
}

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return out;
}

net::awaitable<void> sleep_for(std::chrono::steady_clock::duration span) {
    net::steady_timer timer(co_await net::this_coro::executor, span);
    co_await timer.async_wait(net::use_awaitable);
}

// The server's TlsStream on an accepted loopback socket, against an Asio/OpenSSL client, all on one
// event loop on the test's thread.
class TlsStreamTest : public ::testing::Test {
protected:
    // Runs `body` to its end on the loop; a body still running after `limit` fails the test.
    template <typename Body>
    void run(Body body, std::chrono::seconds limit = 30s) {
        std::exception_ptr failure;
        bool finished = false;
        ioc.restart();
        net::co_spawn(ioc, body(), [&](std::exception_ptr e) {
            failure = e;
            finished = true;
            ioc.stop();
        });
        ioc.run_for(limit);
        ASSERT_TRUE(finished) << "still running after " << limit.count() << " s";
        if (failure) std::rethrow_exception(failure);
    }

    // A new client, connected, and the accepted socket wrapped; no handshake yet.
    net::awaitable<void> connect() {
        server.reset();
        client.emplace(ioc, client_ctx);
        auto socket = co_await (acceptor.async_accept(net::use_awaitable) &&
                                client->next_layer().async_connect(acceptor.local_endpoint(), net::use_awaitable));
        server.emplace(boost::beast::tcp_stream(std::move(socket)), server_ctx);
    }

    net::awaitable<void> handshake() {
        co_await connect();
        co_await (server->async_handshake(net::use_awaitable) &&
                  client->async_handshake(ssl::stream_base::client, net::use_awaitable));
    }

    net::io_context ioc{1};
    ssl::context server_ctx = make_server_context();
    ssl::context client_ctx{ssl::context::tls_client};
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::optional<ssl::stream<tcp::socket>> client;
    std::optional<TlsStream> server;
};

TEST_F(TlsStreamTest, CarriesDataBothWaysAcrossRecordsAndClosesInOrder) {
    run([&]() -> net::awaitable<void> {
        co_await handshake();

        // Several records each way: one large client write, and on the server a small gathered message
        // (one record), a gathered message too large to copy, and a single large buffer.
        const auto upload = pattern(3 * 16384 + 123, 1);
        std::vector<unsigned char> received(upload.size());
        co_await (net::async_write(*client, net::buffer(upload), net::use_awaitable) &&
                  net::async_read(*server, net::buffer(received), net::use_awaitable));
        EXPECT_EQ(received, upload);

        const auto header = pattern(10, 2), small = pattern(700, 3), large = pattern(40000, 4), tail = pattern(5, 5);
        const std::array<net::const_buffer, 2> gathered{net::buffer(header), net::buffer(small)};
        const std::array<net::const_buffer, 3> oversized{net::buffer(header), net::buffer(large), net::buffer(tail)};
        std::vector<unsigned char> expected;
        for (const auto* part : {&header, &small, &header, &large, &tail, &large})
            expected.insert(expected.end(), part->begin(), part->end());
        std::vector<unsigned char> downloaded(expected.size());
        auto send = [&]() -> net::awaitable<void> {
            co_await net::async_write(*server, gathered, net::use_awaitable);
            co_await net::async_write(*server, oversized, net::use_awaitable);
            co_await net::async_write(*server, net::buffer(large), net::use_awaitable);
        };
        co_await (send() && net::async_read(*client, net::buffer(downloaded), net::use_awaitable));
        EXPECT_EQ(downloaded, expected);

        // The client's close_notify ends the server's read as a normal end; the server's own
        // close_notify then completes the client's shutdown.
        auto close_server = [&]() -> net::awaitable<void> {
            unsigned char byte = 0;
            auto [ec, n] = co_await server->async_read_some(net::buffer(&byte, 1), use_tuple);
            EXPECT_EQ(ec, net::error::eof) << ec.message();
            auto [sec, sn] = co_await server->async_shutdown(use_tuple);
            EXPECT_FALSE(sec) << sec.message();
        };
        co_await (client->async_shutdown(net::use_awaitable) && close_server());
    });
}

// How the server's read or write ends when the peer goes away without a close_notify (whose normal
// end is above), whether a read is already waiting or starts after. A reset must stay a reset on every
// platform: taken for a missing close_notify, it would pass as a normal end. (Under Wine a waiting
// read learns of a reset from the wait itself, one that starts later from OpenSSL's read as an end of
// the stream, and a write from OpenSSL's failed send.)
TEST_F(TlsStreamTest, ReportsHowThePeerLeft) {
    const auto reset = [](ssl::stream<tcp::socket>& c) {
        c.next_layer().set_option(tcp::socket::linger(true, 0));
        c.next_layer().close();
    };
    const auto vanish = [](ssl::stream<tcp::socket>& c) { c.next_layer().shutdown(tcp::socket::shutdown_send); };
    enum class Then { read_waiting, read_after, write_after };
    struct Case {
        const char* name;
        void (*leave)(ssl::stream<tcp::socket>&);
        Then then;
        error_code expected;
    };
    const Case cases[] = {
        {"reset while a read waits", reset, Then::read_waiting, net::error::connection_reset},
        {"reset, then a read", reset, Then::read_after, net::error::connection_reset},
        {"reset, then a write", reset, Then::write_after, net::error::connection_reset},
        {"gone while a read waits", vanish, Then::read_waiting, ssl::error::stream_truncated},
        {"gone, then a read", vanish, Then::read_after, ssl::error::stream_truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run([&]() -> net::awaitable<void> {
            co_await handshake();
            auto read = [&]() -> net::awaitable<error_code> {
                std::array<unsigned char, 64> buffer{};
                auto [ec, n] = co_await server->async_read_some(net::buffer(buffer), use_tuple);
                co_return ec;
            };
            auto leave = [&]() -> net::awaitable<void> {
                co_await sleep_for(100ms);  // the read is waiting, or the server's side has seen the end
                c.leave(*client);
            };
            error_code ec;
            if (c.then == Then::read_waiting) {
                ec = co_await (read() && leave());
            } else {
                co_await leave();
                co_await sleep_for(100ms);
                if (c.then == Then::read_after) {
                    ec = co_await read();
                } else {
                    const auto message = pattern(100, 6);
                    std::tie(ec, std::ignore) = co_await net::async_write(*server, net::buffer(message), use_tuple);
                }
            }
            EXPECT_EQ(ec, c.expected) << ec.message() << " (" << ec.category().name() << " " << ec.value() << ")";
        });
    }
}

TEST_F(TlsStreamTest, TimeLimitEndsAStalledHandshakeAndCanBeLifted) {
    run([&]() -> net::awaitable<void> {
        co_await connect();  // a client that never says hello
        server->expires_after(300ms);
        const auto start = std::chrono::steady_clock::now();
        auto [ec, n] = co_await server->async_handshake(use_tuple);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(ec);
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 10s);
    });

    run([&]() -> net::awaitable<void> {
        co_await connect();
        server->expires_after(2s);
        co_await (server->async_handshake(net::use_awaitable) &&
                  client->async_handshake(ssl::stream_base::client, net::use_awaitable));
        server->expires_never();
        co_await sleep_for(2500ms);
        const std::string ping = "ping";
        std::string got(ping.size(), '\0');
        co_await (net::async_write(*client, net::buffer(ping), net::use_awaitable) &&
                  net::async_read(*server, net::buffer(got), net::use_awaitable));
        EXPECT_EQ(got, ping);
    });
}

}  // namespace
}  // namespace kovrel::service
