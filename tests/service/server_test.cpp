/*
 * Runs the WebSocket server of the ServiceTest fixture over real loopback connections and checks
 * what clients receive and what the log records. Each test calls start_server, and start_poller
 * where unasked status matters. It then drives its clients inside one coroutine handed to run. The
 * fixture's log and clients members are read to see the lines written and how many clients are
 * registered. A test clears log before each case and uses wait_for_log for lines the server writes
 * asynchronously. RawClient, upgrade_request and client_frame write bytes directly where the exact
 * wire form matters.
 */
#include "kovrel/service/server.hpp"

#include <array>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "kovrel/base/json.hpp"
#include "kovrel/service/protocol.hpp"
#include "service_fixture.hpp"

namespace kovrel::service::testing {
namespace {

using Strings = std::vector<std::string>;

// The current status message as the server writes it.
net::awaitable<std::string> expected_status(rig::OmniRigController& rig) {
    // Asks the rig for its status now and serializes it the way the server does, so whole replies
    // can be compared without hard-coding fields.
    co_return json::write_wire(json::Value(status_message(co_await rig.get_status())));
}

struct OriginCase {
    Strings origins;  // fields sent
    // The origin as both the connect line and the rejection warning print it, with several fields
    // joined by ", ".
    std::string logged;
    bool accepted;
};

// Only exact matches pass. A trailing slash, another scheme, port or letter case, or a repeated
// field is refused with close code 1008 and a warning. No Origin field at all is accepted and
// logged as null, unlike a literal "null" origin, which is refused.
TEST_F(ServiceTest, OriginsAreCheckedExactly) {
    const std::vector<OriginCase> cases = {
        {{}, "null", true},
        {{"https://127.0.0.1:5395"}, "https://127.0.0.1:5395", true},
        {{"http://localhost"}, "http://localhost", true},
        {{"http://127.0.0.1"}, "http://127.0.0.1", true},
        {{"https://kovrel.example"}, "https://kovrel.example", true},
        {{"http://kovrel.example"}, "http://kovrel.example", true},
        {{"https://127.0.0.1:5395/"}, "https://127.0.0.1:5395/", false},
        {{"http://127.0.0.1:5395"}, "http://127.0.0.1:5395", false},
        {{"HTTPS://127.0.0.1:5395"}, "HTTPS://127.0.0.1:5395", false},
        {{"http://localhost:8080"}, "http://localhost:8080", false},
        {{"https://evil.example"}, "https://evil.example", false},
        {{"http://localhost", "http://localhost"}, "http://localhost, http://localhost", false},
        // Sandboxed frames, file: and data: pages of any site send "null".
        {{"null"}, "null", false},
        {{"NULL"}, "NULL", false},
        {{"Null"}, "Null", false},
    };
    start_server();
    run([&]() -> net::awaitable<void> {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.logged);
            // Cleared for each case, so the single expected line belongs to this connection.
            log.clear();
            auto client = co_await connect(c.origins);
            if (c.accepted) {
                co_await client->send(R"({"cmd": "ping"})");
                EXPECT_EQ(co_await client->read(), R"({"type": "pong"})");
                EXPECT_EQ(log.lines(), Strings{"[INFO] Client connecté [" + c.logged + "]  (1 total)"});
                co_await client->close();
                // Waiting for the disconnect keeps the next accepted case at "1 total".
                co_await wait_for_log("[INFO] Client déconnecté  (0 restants)");
            } else {
                auto [reason, messages] = co_await client->read_until_closed();
                EXPECT_TRUE(messages.empty());
                EXPECT_EQ(reason.code, websocket::close_code::policy_error);
                EXPECT_EQ(std::string(reason.reason.c_str()), "Origin not allowed");
                // Gives the server time to write its warning before the log is compared.
                co_await sleep_for(20ms);
                EXPECT_EQ(log.lines(), Strings{"[WARNING] Rejected: " + c.logged});
                EXPECT_TRUE(clients.empty());
            }
        }
        // The field name's letter case does not matter.
        log.clear();
        const Strings origin{"http://127.0.0.1"};
        // The second argument is the header name the origin is sent under, here in mixed case.
        auto client = co_await connect(origin, "oRIGIN");
        co_await client->send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await client->read(), R"({"type": "pong"})");
        EXPECT_EQ(log.lines(), Strings{"[INFO] Client connecté [http://127.0.0.1]  (1 total)"});
    });
}

// A client that writes its own bytes: an upgrade request with the Host fields given, and frames.
struct RawClient {
    explicit RawClient(net::any_io_executor ex) : stream(std::move(ex)) {}

    // buffer keeps any bytes read past the HTTP response, so read_frame finds frames that arrived
    // in the same segment.
    beast::tcp_stream stream;
    beast::flat_buffer buffer;

    net::awaitable<void> write(std::string_view bytes) {
        co_await net::async_write(stream, net::buffer(bytes), net::use_awaitable);
    }
    net::awaitable<http::response<http::string_body>> read_response() {
        http::response<http::string_body> res;
        co_await http::async_read(stream, buffer, res, net::use_awaitable);
        co_return res;
    }
    // The payload of the next (small, unmasked) frame from the server.
    net::awaitable<std::string> read_frame() {
        // Reads only until at least n bytes are buffered, so bytes already held from read_response
        // are used first.
        auto have = [&](std::size_t n) -> net::awaitable<void> {
            while (buffer.size() < n) {
                auto n_read = co_await stream.async_read_some(buffer.prepare(4096), net::use_awaitable);
                buffer.commit(n_read);
            }
        };
        co_await have(2);
        auto byte = [&](std::size_t i) { return static_cast<const unsigned char*>(buffer.data().data())[i]; };
        // Handles the 7-bit length and the 16-bit form signalled by 126, so frames must be under
        // 65536 bytes. A server frame has no mask, so the payload starts right after the header; a
        // 17-byte payload gives header 2 and length 17.
        std::size_t length = byte(1) & 0x7F, header = 2;
        if (length == 126) {
            co_await have(4);
            // Big-endian length from bytes 2 and 3: 0x01 then 0x2C gives 300.
            length = byte(2) << 8 | byte(3);
            header = 4;
        }
        co_await have(header + length);
        std::string payload(static_cast<const char*>(buffer.data().data()) + header, length);
        // Removes only this frame and leaves any following bytes for the next call.
        buffer.consume(header + length);
        co_return payload;
    }
};

// Writes one Host line per entry, so an empty list sends none and two entries send a duplicate.
// The Origin is fixed to an allowed value, so only Host decides the outcome.
std::string upgrade_request(const Strings& hosts) {
    std::string text = "GET / HTTP/1.1\r\n";
    for (const auto& host : hosts) text += "Host: " + host + "\r\n";
    return text + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n";
}

// One masked (with a zero key) text frame from a client.
std::string client_frame(std::string_view payload) {
    // 0x81 marks a final text frame. The length goes into the low seven bits with the mask bit
    // set, so payloads must be shorter than 126 bytes. The four key bytes and the payload follow.
    std::string frame = "\x81";
    frame += static_cast<char>(0x80 | payload.size());
    return frame + std::string(4, '\0') + std::string(payload);
}

// Against DNS rebinding, the upgrade passes the same Host check as the HTTP answers.
TEST_F(ServiceTest, UpgradeHostIsChecked) {
    start_server();
    struct HostCase {
        Strings hosts;
        unsigned status;
    };
    run([&]() -> net::awaitable<void> {
        const std::string own = "127.0.0.1:" + std::to_string(port());
        const std::vector<HostCase> cases = {
            {{own}, 101},
            {{"localhost:" + std::to_string(port())}, 101},
            {{"evil.example:" + std::to_string(port())}, 421},
            {{"127.0.0.1:1"}, 421},
            {{"127.0.0.1"}, 421},
            {{}, 400},
            {{own, own}, 400},
            {{own, "evil.example"}, 400},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.hosts.empty() ? "(no Host)" : c.hosts.front() + " x" + std::to_string(c.hosts.size()));
            log.clear();
            RawClient client(co_await net::this_coro::executor);
            co_await client.stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()), net::use_awaitable);
            co_await client.write(upgrade_request(c.hosts));
            auto res = co_await client.read_response();
            EXPECT_EQ(res.result_int(), c.status);
            if (c.status == 101) {
                // An accepted upgrade logs the Origin that upgrade_request always sends.
                co_await wait_for_log("[INFO] Client connecté [http://localhost]  (1 total)");
                client.stream.close();
                co_await wait_for_log("[INFO] Client déconnecté  (0 restants)");
            } else {
                EXPECT_EQ(res.body().find("Kovrel"), std::string::npos);
                co_await sleep_for(20ms);
                EXPECT_TRUE(log.lines().empty());
                EXPECT_TRUE(clients.empty());
            }
        }
    });
}

// A client may send its first frames right behind the upgrade request, in the same write.
TEST_F(ServiceTest, BytesBehindTheUpgradeReachTheWebSocket) {
    start_server();
    run([&]() -> net::awaitable<void> {
        RawClient client(co_await net::this_coro::executor);
        co_await client.stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()), net::use_awaitable);
        const std::string status = client_frame(R"({"cmd": "status"})");
        const Strings own{"127.0.0.1:" + std::to_string(port())};
        // The upgrade, a whole command and the first half of the next one, then the rest later.
        const std::string first = upgrade_request(own) + client_frame(R"({"cmd": "ping"})") + status.substr(0, 9);
        // The cut at 9 falls inside the status frame, after its 6 header bytes and 3 payload
        // bytes, so the server must hold the partial frame until the rest arrives.
        co_await client.write(first);
        EXPECT_EQ((co_await client.read_response()).result_int(), 101u);
        // The pong comes before the second write, so the whole ping frame behind the upgrade was
        // handled.
        EXPECT_EQ(co_await client.read_frame(), R"({"type": "pong"})");
        co_await client.write(status.substr(9));
        EXPECT_EQ(co_await client.read_frame(), co_await expected_status(rig));
    });
}

// Beyond the limit a connection is closed before anything is read from it; a place freed is taken again.
TEST_F(ServiceTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    // Starts with a limit of three connections, as the warning line below confirms.
    start_server(std::nullopt, 3);
    run([&]() -> net::awaitable<void> {
        const tcp::endpoint server_end(net::ip::make_address("127.0.0.1"), port());
        auto a = co_await connect();
        auto b = co_await connect();
        beast::tcp_stream in_handshake(co_await net::this_coro::executor);  // counts as well
        co_await in_handshake.async_connect(server_end, net::use_awaitable);
        // Lets the server accept the bare TCP connection, so it is counted before the fourth one
        // arrives.
        co_await sleep_for(50ms);

        beast::tcp_stream extra(co_await net::this_coro::executor);
        co_await extra.async_connect(server_end, net::use_awaitable);
        extra.expires_after(2s);
        std::array<char, 16> byte;
        // The fourth connection is closed without anything sent, so the read ends with eof;
        // expires_after caps the wait at 2 s.
        auto [ec, n] = co_await extra.async_read_some(net::buffer(byte), net::as_tuple(net::use_awaitable));
        EXPECT_EQ(ec, net::error::eof) << ec.message();
        co_await wait_for_log("[WARNING] Connection limit reached (3 open): new connections are closed");

        co_await a->close();
        // After a closes, two remain, and a new client gets a place and is served normally.
        co_await wait_for_log("[INFO] Client déconnecté  (1 restants)");
        auto c = co_await connect();
        co_await c->send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
    });
}

TEST_F(ServiceTest, RegistryCountsAndLogLines) {
    // The counts in the log lines follow every connect and disconnect. A socket dropped without a
    // WebSocket close is removed and logged the same way as a clean close.
    start_server();
    run([&]() -> net::awaitable<void> {
        auto a = co_await connect(LOCALHOST);
        auto b = co_await connect(NO_ORIGIN);
        co_await wait_for_log("[INFO] Client connecté [null]  (2 total)");
        EXPECT_EQ(clients.size(), 2u);
        co_await a->close();
        co_await wait_for_log("[INFO] Client déconnecté  (1 restants)");
        beast::get_lowest_layer(b->ws).socket().close();  // lost, not closed
        co_await wait_for_log("[INFO] Client déconnecté  (0 restants)");
        EXPECT_EQ(log.lines(), (Strings{"[INFO] Client connecté [http://localhost]  (1 total)",
                                        "[INFO] Client connecté [null]  (2 total)",
                                        "[INFO] Client déconnecté  (1 restants)",
                                        "[INFO] Client déconnecté  (0 restants)"}));
    });
}

TEST_F(ServiceTest, CommandsAreAnsweredExactly) {
    // An empty reply means the message is ignored without an answer and without closing. This
    // covers zero, negative or missing frequencies, command names in another case, a non-string or
    // missing cmd, non-JSON text and a leading byte order mark. The ping after every message
    // proves it, because the next read must then be its pong.
    start_server();
    run([&]() -> net::awaitable<void> {
        auto c = co_await connect();
        // Each line: what is sent, and the reply expected ("" for none: the next ping's pong comes first).
        const std::vector<std::pair<std::string, std::string>> table = {
            {R"({"cmd": "ping"})", R"({"type": "pong"})"},
            {R"({"cmd": "split", "freqA": 14074000, "freqB": 14076000, "mode": "USB"})", R"({"type": "split_result", "ok": true})"},
            {R"({"cmd": "split", "freqA": 14074000, "freqB": 0})", ""},
            {R"({"cmd": "split", "freqA": 14074000, "freqB": -5})", ""},
            {R"({"cmd": "split", "freqA": 14074000})", ""},
            {R"({"cmd": "cancel_split"})", R"({"type": "split_result", "ok": true})"},
            {R"({"cmd": "set_freqB", "freqB": 7000000})", R"({"type": "freqB_result", "ok": true})"},
            {R"({"cmd": "set_freqB", "freqB": "0"})", ""},
            {R"({"cmd": "PING"})", ""},
            {R"({"cmd": "Status"})", ""},
            {R"({"cmd": 5})", ""},
            {R"({"freq": 1})", ""},
            {"hello", ""},
            {"", ""},
            {"   ", ""},
            {"\xef\xbb\xbf{\"cmd\": \"ping\"}", ""},  // a text message beginning with U+FEFF is not JSON
        };
        for (const auto& [sent, reply] : table) {
            SCOPED_TRACE(sent);
            co_await c->send(sent);
            co_await c->send(R"({"cmd": "ping"})");
            if (!reply.empty()) {
                EXPECT_EQ(co_await c->read(), reply);
            }
            EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
        }
        // The status reply, also when "cmd" is repeated (the last one counts).
        for (std::string sent : {R"({"cmd": "status"})", R"({"cmd": "ping", "cmd": "status"})"}) {
            co_await c->send(sent);
            const std::string reply = co_await c->read();
            EXPECT_EQ(reply, co_await expected_status(rig));
            // type is written after the rig fields in the status object.
            EXPECT_TRUE(reply.ends_with(R"(, "type": "status"})")) << reply;
        }
        // None of the ignored messages closed the connection.
        EXPECT_EQ(clients.size(), 1u);
    });
}

// The status that follows a tune reaches every client, no sooner than 0.3 s after the tune.
TEST_F(ServiceTest, SuccessfulQsyIsFollowedByABroadcast) {
    start_server();
    run([&]() -> net::awaitable<void> {
        auto a = co_await connect();
        auto b = co_await connect();
        const auto sent_at = std::chrono::steady_clock::now();
        // The frequency string with spaces and a plus sign converts like any integer field. The
        // qsy_result comes first, then the delayed status reaches both clients as identical bytes
        // showing the new frequency.
        co_await a->send(R"({"cmd": "qsy", "freq": " +7074000 ", "mode": "LSB"})");
        EXPECT_EQ(co_await a->read(), R"({"type": "qsy_result", "ok": true})");
        const std::string status_a = co_await a->read();
        // Measured after the first status arrives, so it shows that the broadcast waited at least
        // 0.3 s.
        EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 300ms);
        const std::string status_b = co_await b->read();
        EXPECT_EQ(status_a, status_b);
        EXPECT_EQ(status_a, co_await expected_status(rig));
        EXPECT_NE(status_a.find(R"("freqHz": 7074000)"), std::string::npos) << status_a;
    });
}

TEST_F(ServiceTest, BackToBackCommandsAreHandledInOrder) {
    start_server();
    run([&]() -> net::awaitable<void> {
        auto c = co_await connect();
        // The ping is sent while the qsy still waits for its status, yet it is answered only after
        // that status, so one client's commands are handled one at a time and in order. 14074000.5
        // is cut to 14074000.
        co_await c->send(R"({"cmd": "qsy", "freq": 14074000.5, "mode": "USB"})");
        co_await c->send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await c->read(), R"({"type": "qsy_result", "ok": true})");
        const std::string status = co_await c->read();
        EXPECT_TRUE(status.ends_with(R"("type": "status"})")) << status;
        EXPECT_NE(status.find(R"("freqHz": 14074000)"), std::string::npos) << status;
        EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");

        co_await c->send(R"({"cmd": "status"})");
        co_await c->send(R"({"cmd": "ping"})");
        EXPECT_TRUE((co_await c->read()).ends_with(R"("type": "status"})"));
        EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
    });
}

TEST_F(ServiceTest, FatalMessagesEndTheConnectionWith1008AndNothingSent) {
    // Any message that is not a JSON object, or whose frequency field fails integer conversion, is
    // fatal for its connection.
    const Strings fatal = {
        "[]", "5", R"("ping")", "null", "true",
        R"({"cmd": "qsy", "freq": null})",
        R"({"cmd": "qsy", "freq": "14.0"})",
        R"({"cmd": "qsy", "freq": []})",
        R"({"cmd": "qsy", "freq": 1e400})",
        R"({"cmd": "qsy", "freq": 9223372036854775808})",
        R"({"cmd": "split", "freqA": 0, "freqB": "x"})",  // converted even though freqA rules the command out
        R"({"cmd": "set_freqB", "freqB": ""})",
    };
    start_server();
    run([&]() -> net::awaitable<void> {
        // witness stays connected throughout, which is why each fatal disconnect leaves 1
        // remaining, and it must still be served at the end.
        auto witness = co_await connect();
        for (const auto& sent : fatal) {
            SCOPED_TRACE(sent);
            log.clear();
            auto c = co_await connect();
            co_await c->send(sent);
            co_await c->send(R"({"cmd": "ping"})");  // never handled
            auto [reason, messages] = co_await c->read_until_closed();
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(reason.code, websocket::close_code::policy_error);
            co_await wait_for_log("[INFO] Client déconnecté  (1 restants)");
        }
        // Bytes that are not valid in the encoding their pattern shows.
        for (std::string bytes : {std::string("\xff\xfe\x00", 3), std::string("{\"cmd\": \"\xc3\x28\"}")}) {
            log.clear();
            auto c = co_await connect();
            // Sent as binary, so the server has to work out the encoding. These bytes fail to
            // decode and are fatal, unlike binary text that decodes but is not JSON.
            co_await c->send_binary(bytes);
            auto [reason, messages] = co_await c->read_until_closed();
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(reason.code, websocket::close_code::policy_error);
            co_await wait_for_log("[INFO] Client déconnecté  (1 restants)");
        }
        co_await witness->send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await witness->read(), R"({"type": "pong"})");
    });
}

// {"cmd": "ping"} in every encoding a binary message may use.
std::string encode(const std::string& ascii, int unit, bool big_endian, bool bom) {
    // Writes each code unit as unit bytes, low byte first unless big_endian. With unit 2, 0x7B
    // becomes 7B 00 little-endian or 00 7B big-endian, and bom puts U+FEFF in front the same way.
    // Only ASCII input is widened, one unit per character.
    std::string out;
    auto put = [&](char32_t c) {
        for (int i = 0; i < unit; ++i) {
            const int shift = 8 * (big_endian ? unit - 1 - i : i);
            out += static_cast<char>((c >> shift) & 0xFF);
        }
    };
    if (bom) put(0xFEFF);
    for (char c : ascii) put(static_cast<unsigned char>(c));
    return out;
}

TEST_F(ServiceTest, BinaryMessagesInEveryEncoding) {
    // The plain form, the form with a UTF-8 BOM, and 16- and 32-bit units in either byte order,
    // with and without a BOM, must all yield the same pong.
    const std::string ping = R"({"cmd": "ping"})";
    const Strings messages = {
        ping,
        "\xef\xbb\xbf" + ping,
        encode(ping, 2, false, true), encode(ping, 2, true, true),
        encode(ping, 2, false, false), encode(ping, 2, true, false),
        encode(ping, 4, false, true), encode(ping, 4, true, true),
        encode(ping, 4, false, false), encode(ping, 4, true, false),
    };
    start_server();
    run([&]() -> net::awaitable<void> {
        auto c = co_await connect();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(i);
            co_await c->send_binary(messages[i]);
            EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
        }
        co_await c->send_binary("not json");  // decodes, is not JSON: dropped
        co_await c->send(ping);
        EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
    });
}

TEST_F(ServiceTest, PollerSendsStatusUnasked) {
    // The poller broadcasts status on its own, so a client that connects after an idle cycle gets
    // one within 2.5 s without sending anything.
    start_server();
    start_poller();
    run([&]() -> net::awaitable<void> {
        co_await sleep_for(1s);  // a cycle may pass with nobody connected
        auto c = co_await connect();
        const auto connected_at = std::chrono::steady_clock::now();
        const std::string status = co_await c->read();
        EXPECT_LE(std::chrono::steady_clock::now() - connected_at, 2500ms);
        EXPECT_EQ(status, co_await expected_status(rig));
    });
}

// A client that stops reading is closed once a send to it has waited 5 s; the others keep receiving.
TEST_F(ServiceTest, ClientThatStopsReadingIsDropped) {
    start_server();
    // The poller keeps status flowing to both clients while the stalled client's pending send
    // waits.
    start_poller();
    run([&]() -> net::awaitable<void> {
        auto reader = co_await connect();
        // Shared with the flooding write, which may still be pending when the test body ends.
        auto stalled = std::make_shared<Client>(co_await net::this_coro::executor);
        auto& socket = beast::get_lowest_layer(stalled->ws).socket();
        socket.open(tcp::v4());
        // A 4096-byte receive buffer, set before connecting, makes the stalled side fill up
        // quickly.
        socket.set_option(net::socket_base::receive_buffer_size(4096));
        co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()), net::use_awaitable);
        // Handshakes over the prepared socket, sending localhost as the Origin.
        co_await stalled->handshake(port(), LOCALHOST, "Origin");
        co_await wait_for_log("[INFO] Client connecté [http://localhost]  (2 total)");

        // Ask for far more replies than the socket buffers hold, and never read them. The frames go
        // out as raw bytes (masked with a zero key) in one write that stays pending once the server
        // stops reading.
        const std::string command = R"({"cmd": "status"})";
        std::string frame = "\x81";
        frame += static_cast<char>(0x80 | command.size());
        frame += std::string(4, '\0') + command;
        auto flood = std::make_shared<std::string>();
        // Each frame is 23 bytes (2 header, 4 key, 17 payload), so 100000 of them make 2.3 MB of
        // status requests whose replies are never read.
        for (int i = 0; i < 100000; ++i) *flood += frame;
        // The handler captures stalled and flood, so the socket and the buffer outlive the
        // coroutine while the write is still pending.
        net::async_write(socket, net::buffer(*flood), [stalled, flood](boost::system::error_code, std::size_t) {});

        const auto start = std::chrono::steady_clock::now();
        while (clients.size() == 2 && std::chrono::steady_clock::now() - start < 40s) co_await sleep_for(50ms);
        // The loop above polls every 50 ms for at most 40 s; the 5 s send wait and the time to
        // fill the buffers must fit inside it.
        EXPECT_EQ(clients.size(), 1u);
        co_await wait_for_log("[INFO] Client déconnecté  (1 restants)");

        // The reader still gets the poller's status, more than one cycle after the drop.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE((co_await reader->read()).ends_with(R"("type": "status"})"));
        EXPECT_EQ(clients.size(), 1u);
        // Closing the socket ends the flood write that is still pending.
        beast::get_lowest_layer(stalled->ws).socket().close();
    }, 60s);
}

TEST_F(ServiceTest, ClosingTheServerEndsItsConnections) {
    start_server();
    run([&]() -> net::awaitable<void> {
        auto a = co_await connect();
        auto b = co_await connect();
        co_await wait_for_log("[INFO] Client connecté [http://localhost]  (2 total)");
        // Closing the server sends close code 1001 to each client and stops listening, so a later
        // connect fails.
        server->close();
        for (auto* c : {a.get(), b.get()}) {
            auto [reason, messages] = co_await c->read_until_closed();
            EXPECT_EQ(reason.code, websocket::close_code::going_away);
        }
        co_await wait_for_log("[INFO] Client déconnecté  (0 restants)");
        // No longer listening.
        tcp::socket probe(co_await net::this_coro::executor);
        auto [ec] = co_await probe.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()),
                                                 net::as_tuple(net::use_awaitable));
        EXPECT_TRUE(ec);
    });
}

TEST_F(ServiceTest, WebSocketSettings) {
    // The server names itself in the Server field and declines the deflate extension it is
    // offered. A message of exactly 1048576 spaces is dropped as non-JSON while the connection
    // stays usable. One byte more closes the connection with 1009.
    start_server();
    run([&]() -> net::awaitable<void> {
        auto c = std::make_unique<Client>(co_await net::this_coro::executor);
        co_await beast::get_lowest_layer(c->ws).async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()),
                                                              net::use_awaitable);
        websocket::permessage_deflate offer;  // the client asks for compression; the server declines
        offer.client_enable = true;
        c->ws.set_option(offer);
        websocket::response_type response;
        co_await c->ws.async_handshake(response, "127.0.0.1:" + std::to_string(port()), "/", net::use_awaitable);
        EXPECT_EQ(response[http::field::server], "Kovrel/3.0.0");
        EXPECT_EQ(response.count(http::field::sec_websocket_extensions), 0u);

        // Largest message 1 MiB: one byte more ends the connection.
        co_await c->send(std::string(1 << 20, ' '));
        co_await c->send(R"({"cmd": "ping"})");
        EXPECT_EQ(co_await c->read(), R"({"type": "pong"})");
        co_await c->send(std::string((1 << 20) + 1, ' '));
        auto [reason, messages] = co_await c->read_until_closed();
        EXPECT_EQ(reason.code, websocket::close_code::too_big);
    });
}

}  // namespace
}  // namespace kovrel::service::testing
