/*
 * Tests the HTTP side of the service: the status page, /health with its CORS answers, host checks,
 * refusal of malformed requests and the WebSocket upgrade. Most tests run over TLS with a
 * certificate made in a new temporary data folder. TlsServiceTest builds on ServiceTest: SetUp
 * prepares the folder, makes the certificate, starts the server with a TLS context and clears the
 * log, and request() opens a new TLS connection for each call. Every test body is a coroutine
 * passed to run(), which drives the fixture's loop until the coroutine ends.
 */
#include "kovrel/service/http.hpp"

#include <filesystem>
#include <random>
#include <string>

#include <boost/beast/http.hpp>

#include "kovrel/base/paths.hpp"
#include "kovrel/service/tls.hpp"
#include "rig/fake_omnirig.hpp"
#include "service_fixture.hpp"

namespace kovrel::service::testing {
namespace {

namespace fs = std::filesystem;
using Response = http::response<http::string_body>;

// The server over TLS with a certificate made in a temporary data folder.
class TlsServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A random number in the folder name keeps tests that run at the same time from sharing a
        // folder.
        _dir = fs::temp_directory_path() / ("kovrel-http-" + std::to_string(std::random_device{}()));
        prepare_data_folder(DataPaths::in(_dir));
        ASSERT_TRUE(ensure_certificate());
        start_server(build_ssl_context());
        // Clearing the log here drops the start-up lines, so only lines caused by the test's own
        // requests remain.
        log.clear();
    }
    // Removes the whole temporary folder after each test, the certificate included.
    void TearDown() override { fs::remove_all(_dir); }

    // Connects over TCP to the server's port and completes the client side of the TLS handshake.
    // The caller owns the stream that is returned.
    net::awaitable<std::unique_ptr<beast::ssl_stream<beast::tcp_stream>>> tls_connect() {
        auto stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(co_await net::this_coro::executor, _client_tls);
        co_await beast::get_lowest_layer(*stream).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port()), net::use_awaitable);
        co_await stream->async_handshake(net::ssl::stream_base::client, net::use_awaitable);
        co_return stream;
    }

    // One request on a new connection. `host` empty: "127.0.0.1:<port>".
    using Fields = std::vector<std::pair<std::string, std::string>>;
    net::awaitable<Response> request(http::verb method, std::string target, std::string host = "",
                                     Fields fields = Fields()) {
        auto stream = co_await tls_connect();
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port()) : host);
        for (const auto& [name, value] : fields) req.set(name, value);
        co_await http::async_write(*stream, req, net::use_awaitable);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // For HEAD the parser is told that no body follows. Without this it would wait for
        // Content-Length bytes that the server never sends.
        if (method == http::verb::head) parser.skip(true);
        co_await http::async_read(*stream, buffer, parser, net::use_awaitable);
        // release() hands the finished response out of the parser, which holds it until then.
        co_return parser.release();
    }

    std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }

    fs::path _dir;
    net::ssl::context _client_tls{net::ssl::context::tls_client};  // verifies nothing, like a test browser
};

TEST_F(TlsServiceTest, PageShowsNameVersionRigAndTrustHint) {
    run([&]() -> net::awaitable<void> {
        auto res = co_await request(http::verb::get, "/");
        EXPECT_EQ(res.result(), http::status::ok);
        EXPECT_EQ(res[http::field::server], "Kovrel/3.0.0");
        EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
        const std::string& body = res.body();
        for (std::string text : {"<h1>Kovrel</h1>", "Version 3.0.0", "<b>IC-7300</b>", "faire confiance au certificat",
                                 "new WebSocket(", "cmd: \"qsy\""})
            EXPECT_NE(body.find(text), std::string::npos) << text;
        EXPECT_EQ(body.find("@"), std::string::npos);  // every marker replaced
        EXPECT_EQ(body.find("src="), std::string::npos);  // nothing external
        EXPECT_EQ(body.find("href="), std::string::npos);

        auto head = co_await request(http::verb::head, "/");
        EXPECT_EQ(head.result(), http::status::ok);
        // The HEAD reply carries no body, yet its Content-Length must equal the byte size of the
        // GET body.
        EXPECT_EQ(head[http::field::content_length], std::to_string(body.size()));
        // No other page may frame it (clickjacking of the tune form).
        for (const auto* r : {&res, &head}) {
            EXPECT_EQ((*r)["Content-Security-Policy"], "frame-ancestors 'none'");
            EXPECT_EQ((*r)["X-Frame-Options"], "DENY");
        }

        // By name, the page moves to the address whose origin its WebSocket may use.
        auto moved = co_await request(http::verb::get, "/", "localhost:" + std::to_string(port()));
        EXPECT_EQ(moved.result(), http::status::permanent_redirect);
        EXPECT_EQ(moved[http::field::location], "https://127.0.0.1:" + std::to_string(port()) + "/");
    });
}

TEST_F(TlsServiceTest, HealthAndCors) {
    run([&]() -> net::awaitable<void> {
        const std::string health = R"({"name": "Kovrel", "version": "3.0.0", "rigName": "IC-7300", "status": "simulation"})";
        auto plain = co_await request(http::verb::get, "/health");
        EXPECT_EQ(plain.result(), http::status::ok);
        EXPECT_EQ(plain.body(), health);
        EXPECT_EQ(plain[http::field::content_type], "application/json");
        // With no Origin header, no Access-Control-Allow-Origin header is sent at all.
        EXPECT_EQ(plain.count(http::field::access_control_allow_origin), 0u);

        const Fields from_app{{"Origin", "https://kovrel.example"}};
        // The listed origin is echoed back even when the path has a query string and the Host is
        // localhost.
        auto allowed = co_await request(http::verb::get, "/health?x=1", "localhost:" + std::to_string(port()), from_app);
        EXPECT_EQ(allowed.body(), health);
        EXPECT_EQ(allowed[http::field::access_control_allow_origin], "https://kovrel.example");

        const Fields from_elsewhere{{"Origin", "https://evil.example"}};
        auto foreign = co_await request(http::verb::get, "/health", "", from_elsewhere);
        // An unlisted origin still gets status 200 and the body. Only the CORS header is withheld,
        // so a browser keeps the answer from that page's script.
        EXPECT_EQ(foreign.result(), http::status::ok);
        EXPECT_EQ(foreign.count(http::field::access_control_allow_origin), 0u);

        const Fields preflight_fields{{"Origin", "https://kovrel.example"},
                                      {"Access-Control-Request-Method", "GET"},
                                      {"Access-Control-Request-Private-Network", "true"}};
        // A preflight from the listed origin that asks for private-network access gets 204, the
        // origin echoed back, the private-network grant and a method list that contains GET.
        auto preflight = co_await request(http::verb::options, "/health", "", preflight_fields);
        EXPECT_EQ(preflight.result(), http::status::no_content);
        EXPECT_EQ(preflight[http::field::access_control_allow_origin], "https://kovrel.example");
        EXPECT_EQ(preflight["Access-Control-Allow-Private-Network"], "true");
        EXPECT_NE(preflight[http::field::access_control_allow_methods].find("GET"), std::string::npos);

        auto foreign_preflight = co_await request(http::verb::options, "/health", "", from_elsewhere);
        EXPECT_EQ(foreign_preflight.count(http::field::access_control_allow_origin), 0u);
        EXPECT_EQ(foreign_preflight.count("Access-Control-Allow-Private-Network"), 0u);

        // The origin of sandboxed frames and of file: and data: pages, whatever its case.
        for (std::string null : {"null", "NULL"}) {
            SCOPED_TRACE(null);
            const Fields from_null{{"Origin", null}, {"Access-Control-Request-Method", "GET"}};
            // An origin of "null", in any letter case, is treated like an unlisted one: the body
            // is sent, but no CORS or private-network header comes with it.
            auto get = co_await request(http::verb::get, "/health", "", from_null);
            EXPECT_EQ(get.body(), health);
            EXPECT_EQ(get.count(http::field::access_control_allow_origin), 0u);
            auto options = co_await request(http::verb::options, "/health", "", from_null);
            EXPECT_EQ(options.count(http::field::access_control_allow_origin), 0u);
            EXPECT_EQ(options.count("Access-Control-Allow-Private-Network"), 0u);
        }
    });
}

TEST_F(TlsServiceTest, OtherRequestsAndForeignHosts) {
    run([&]() -> net::awaitable<void> {
        EXPECT_EQ((co_await request(http::verb::get, "/nothing")).result(), http::status::not_found);
        auto post = co_await request(http::verb::post, "/health");
        // POST on a path that exists gets 405 with the list of allowed methods. DELETE on an
        // unknown path also gets 405 rather than 404, so the method check comes first.
        EXPECT_EQ(post.result(), http::status::method_not_allowed);
        EXPECT_EQ(post[http::field::allow], "GET, HEAD, OPTIONS");
        EXPECT_EQ((co_await request(http::verb::delete_, "/nothing")).result(), http::status::method_not_allowed);
        // DNS rebinding: a foreign name, another port, or no Host at all gets nothing of Kovrel's.
        for (std::string host : {"evil.example:" + std::to_string(port()), std::string("127.0.0.1:1"), std::string("127.0.0.1")}) {
            auto res = co_await request(http::verb::get, "/health", host);
            // A foreign name, port 1, or a Host with no port at all each gets 421, and the body
            // must not contain the program's name.
            EXPECT_EQ(res.result(), http::status::misdirected_request) << host;
            EXPECT_EQ(res.body().find("Kovrel"), std::string::npos);
        }
    });
}

// A request the parser refuses gets its status, then the connection ends.
TEST_F(TlsServiceTest, MalformedRequestsGetTheirStatusBeforeTheClose) {
    run([&]() -> net::awaitable<void> {
        const std::string host = "Host: " + own_host() + "\r\n";
        std::string many_fields;
        for (int i = 0; i < 400; ++i) many_fields += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
        // Targets of 9000 and 100000 bytes give 414. A single 20000-byte field, or 400 fields of
        // 52 to 55 bytes each (about 21 KB in all), give 431. A line without a colon, a control
        // byte in the method, a bad version, a duplicate Host or a missing Host give 400. A
        // Content-Length of 1000000 gives 413 before any body is sent.
        const std::vector<std::pair<std::string, unsigned>> cases = {
            {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
            {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
            {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
            {"GET / HTTP/1.1\r\n" + host + many_fields + "\r\n", 431},
            {"GET / HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", 400},
            {"G\x01T / HTTP/1.1\r\n" + host + "\r\n", 400},
            {"GET / HTTP/9.9x\r\n" + host + "\r\n", 400},
            {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
            {"GET / HTTP/1.1\r\n\r\n", 400},
            {"GET /health HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n", 413},
        };
        for (const auto& [sent, status] : cases) {
            SCOPED_TRACE(sent.substr(0, 40));
            auto stream = co_await tls_connect();
            // Part of a large request may stay unread: the server answers once it has seen enough.
            net::async_write(*stream, net::buffer(sent), [](boost::system::error_code, std::size_t) {});
            beast::flat_buffer buffer;
            Response res;
            co_await http::async_read(*stream, buffer, res, net::use_awaitable);
            EXPECT_EQ(res.result_int(), status);
            // The error reply must announce the close, and the second read must then fail, which
            // shows the server really ended the connection.
            EXPECT_EQ(res[http::field::connection], "close");
            auto [ec, n] = co_await http::async_read(*stream, buffer, res, net::as_tuple(net::use_awaitable));
            EXPECT_TRUE(ec);
            // Closes the TCP socket directly, without a TLS shutdown, before the next case starts.
            beast::get_lowest_layer(*stream).close();
        }
    }, 40s);
}

// /health answers from what the controller knows: a page that polls it never polls the transceiver.
TEST_F(ServiceTest, HealthNeverReadsTheRig) {
    // Builds its own controller on a FakeOmniRig and a server with no TLS context, reached over
    // plain TCP below, so every call that reaches the fake rig can be counted.
    auto fake = std::make_shared<kovrel::testing::FakeOmniRig>();
    rig::OmniRigController real("IC-7300", kovrel::testing::FakeOmniRig::factory(fake));
    real.set_loop(ioc.get_executor());
    server = std::make_unique<Server>(ioc.get_executor(), ServiceContext{real, clients}, std::nullopt);
    server->open("127.0.0.1", 0);
    // Calls and log lines from setting up are cleared, so only what the request itself causes is
    // left.
    fake->clear_calls();
    log.clear();
    run([&]() -> net::awaitable<void> {
        beast::tcp_stream stream(co_await net::this_coro::executor);
        co_await stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()), net::use_awaitable);
        http::request<http::string_body> req{http::verb::get, "/health", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
        co_await http::async_write(stream, req, net::use_awaitable);
        beast::flat_buffer buffer;
        Response res;
        co_await http::async_read(stream, buffer, res, net::use_awaitable);
        // The "connected" status comes from what the controller already knows, not from a new
        // query to the rig.
        EXPECT_EQ(res.body(), R"({"name": "Kovrel", "version": "3.0.0", "rigName": "IC-7300", "status": "connected"})");
        co_await sleep_for(200ms);  // a queued read would have reached the worker by now
    });
    server.reset();  // it refers to `real`
    // No call on the fake rig, no queued job and no log line: the health answer came only from
    // stored state.
    EXPECT_EQ(fake->call_texts(), std::vector<std::string>{});
    EXPECT_EQ(real.queued_jobs(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(TlsServiceTest, WebSocketOverTls) {
    run([&]() -> net::awaitable<void> {
        auto stream = co_await tls_connect();
        // TlsClient takes over the TLS stream by move. The handshake sends the given origin in the
        // header named "Origin".
        TlsClient client(std::move(*stream));
        const std::vector<std::string> origin{"https://127.0.0.1:5395"};
        co_await client.handshake(port(), origin, "Origin");
        co_await client.send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await client.read(), R"({"type": "pong"})");
        // The connect log line names the client's origin and the number of clients now connected.
        EXPECT_TRUE(log.contains("[INFO] Client connecté [https://127.0.0.1:5395]  (1 total)"));
        co_await client.close();
    });
}

}  // namespace
}  // namespace kovrel::service::testing
