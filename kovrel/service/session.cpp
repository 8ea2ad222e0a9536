#include "kovrel/service/session.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/platform/memory.hpp"
#include "kovrel/service/handler.hpp"
#include "kovrel/service/http.hpp"
#include "kovrel/service/replay_stream.hpp"
#include "kovrel/service/tls_stream.hpp"

namespace kovrel::service {
namespace {

namespace beast = boost::beast;
using tcp = net::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

constexpr std::chrono::seconds HANDSHAKE_LIMIT{10};
constexpr std::chrono::seconds IDLE_LIMIT{20};
constexpr std::size_t MESSAGE_MAX = 1 << 20;
constexpr std::size_t HTTP_BODY_MAX = 64 * 1024;
constexpr std::uint32_t HTTP_HEADER_MAX = 16 * 1024;
constexpr std::size_t HTTP_TARGET_MAX = 8 * 1024;
// What a connection may keep of its read buffers between messages: a 1 MiB message must not pin a
// megabyte for the rest of an idle connection's life.
constexpr std::size_t BUFFER_KEEP = 64 * 1024;
// How long a refused request's connection waits, after the answer, for the rest of the request (so
// that closing with unread bytes does not reset the connection before the client reads the answer).
constexpr std::chrono::seconds REFUSAL_LINGER{1};
// How long a closing handshake may take when the server shuts down.
constexpr std::chrono::seconds SHUTDOWN_CLOSE_LIMIT{1};

// Ends of a connection that are not failures.
bool benign(const error_code& ec) {
    return ec == net::error::operation_aborted || ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::not_connected || ec == websocket::error::closed ||
           ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated;
}

// The status that answers a request the parser refused; none when the client went away or was too slow.
// `target`: the request's target as far as it was read (empty while the request line is incomplete).
std::optional<http::status> refusal_status(const error_code& ec, std::string_view target) {
    if (ec == http::error::header_limit) {
        const bool long_target = target.empty() || target.size() > HTTP_TARGET_MAX;
        return long_target ? http::status::uri_too_long : http::status::request_header_fields_too_large;
    }
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    if (ec.category() != http::make_error_code(http::error::bad_method).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message)
        return std::nullopt;
    return http::status::bad_request;
}

// `Transport`: TlsStream, or beast::tcp_stream for plain ws.
template <typename Transport>
class Session final : public Connection {
public:
    template <typename... Args>
    explicit Session(std::shared_ptr<ServerState> server, Args&&... next) : _server(std::move(server)), _ws(std::forward<Args>(next)...) {}

    const http::request<http::string_body>& request() const override { return _request; }

    net::awaitable<std::optional<Message>> read() override {
        _buffer.clear();
        auto [ec, n] = co_await _ws.async_read(_buffer, use_tuple);
        if (ec) co_return std::nullopt;
        Message message{beast::buffers_to_string(_buffer.data()), _ws.got_binary()};
        if (_buffer.capacity() > BUFFER_KEEP) _buffer = beast::flat_buffer();
        co_return message;
    }

    net::awaitable<void> close(websocket::close_code code, std::string_view reason) override {
        websocket::close_reason why(code, reason);
        co_await _ws.async_close(why, use_tuple);
    }

    // From accept to end; the server's list holds this session meanwhile (from now: it counts
    // against the connection limit before its coroutine first runs).
    static void start(std::shared_ptr<Session> self) {
        self->_server->sessions.emplace(self.get(), [weak = std::weak_ptr<Session>(self)] {
            if (auto session = weak.lock()) session->shut_down();
        });
        auto ex = self->_ws.get_executor();
        net::co_spawn(ex, run(std::move(self)), log_failure("Connection"));
    }

private:
    // `self` is this session: as a parameter it lives in the coroutine's frame, whenever the
    // coroutine first runs.
    static net::awaitable<void> run(std::shared_ptr<Session> self) {
        co_await self->serve(self);
    }

    net::awaitable<void> serve(const std::shared_ptr<Session>& self) {
        struct Leave {
            Session& s;
            ~Leave() {
                auto& sessions = s._server->sessions;
                sessions.erase(&s);
                // A thousand clients leave a heap the allocator keeps; give it back once they have all
                // gone (after this session's own frame is freed).
                if (sessions.empty()) net::post(s._ws.get_executor(), [] { platform::release_free_memory(); });
            }
        } leave{*this};

        // Both layers take a time limit for the handshakes; the WebSocket keeps its own limits after.
        auto& stream = transport();
        if constexpr (std::is_same_v<Transport, TlsStream>) {
            stream.expires_after(HANDSHAKE_LIMIT);
            auto [ec, n] = co_await stream.async_handshake(use_tuple);
            if (ec) co_return;
        }
        const HttpContext http_ctx{_server->ctx.rig, _server->port, _server->tls.has_value()};
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(HTTP_HEADER_MAX);
            parser.body_limit(HTTP_BODY_MAX);
            stream.expires_after(HANDSHAKE_LIMIT);
            auto [ec, n] = co_await http::async_read(stream, _http_buffer, parser, use_tuple);
            if (ec) {
                if (auto status = refusal_status(ec, parser.get().target())) co_await refuse(*status);
                co_return;
            }
            _request = parser.release();
            if (_request.target().size() > HTTP_TARGET_MAX) {
                co_await refuse(http::status::uri_too_long);
                co_return;
            }
            if (websocket::is_upgrade(_request)) {
                const HostCheck host = check_host(_request, _server->port);
                if (host == HostCheck::address || host == HostCheck::name) break;
            }

            auto response = answer_http(_request, http_ctx);
            auto [wec, written] = co_await http::async_write(stream, response, use_tuple);
            if (wec || !response.keep_alive()) co_return;
            if (_http_buffer.capacity() > BUFFER_KEEP) _http_buffer.shrink_to_fit();
        }

        stream.expires_never();  // the WebSocket keeps its own time limits
        _ws.set_option(websocket::stream_base::timeout{HANDSHAKE_LIMIT, IDLE_LIMIT, true});
        websocket::permessage_deflate no_compression;
        no_compression.server_enable = false;
        no_compression.client_enable = false;
        _ws.set_option(no_compression);
        _ws.read_message_max(MESSAGE_MAX);
        _ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, fmt::format("{}/{}", APP_NAME, VERSION));
        }));
        _request.body() = std::string();  // only the header fields are kept for the handler
        // A client may send its first frames in the same write as the upgrade request.
        _ws.next_layer().replay(_http_buffer.data());
        _http_buffer = beast::flat_buffer();  // its storage is not needed again for this connection
        auto [ec] = co_await _ws.async_accept(_request, use_tuple);
        if (ec) co_return;
        _upgraded = true;
        co_await ws_handler(self, _server->ctx);
    }

    Transport& transport() { return _ws.next_layer().next_layer(); }

    // Answers `status` and ends the connection, after a moment for the rest of the request to arrive.
    net::awaitable<void> refuse(http::status status) {
        auto response = refusal(status);
        auto [wec, written] = co_await http::async_write(transport(), response, use_tuple);
        if (wec) co_return;
        auto& lowest = beast::get_lowest_layer(_ws);
        error_code ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest.expires_after(REFUSAL_LINGER);
        std::array<char, 4096> discard;
        for (;;) {
            auto [ec, n] = co_await lowest.async_read_some(net::buffer(discard), use_tuple);
            if (ec) break;
        }
    }

    net::awaitable<error_code> write_text(std::string_view text) override {
        _ws.text(true);
        // Not cancelled with the caller: a half-written frame would break the stream for every sender.
        auto [ec, n] = co_await _ws.async_write(net::buffer(text.data(), text.size()),
                                                net::bind_cancellation_slot(net::cancellation_slot(), use_tuple));
        co_return ec;
    }

    void close_transport() override {
        error_code ignored;
        auto& socket = beast::get_lowest_layer(_ws).socket();
        // Cancelled first: closing alone leaves a write to a client that stopped reading pending for
        // ever where closing does not abort overlapped I/O (Wine).
        socket.cancel(ignored);
        socket.close(ignored);
    }

    // The server is closing: a WebSocket gets a closing handshake with a short limit, anything else
    // ends at once.
    void shut_down() {
        if (!_upgraded) {
            abort();
            return;
        }
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        net::co_spawn(
            _ws.get_executor(),
            [self]() -> net::awaitable<void> {
                net::steady_timer limit(co_await net::this_coro::executor, SHUTDOWN_CLOSE_LIMIT);
                limit.async_wait([weak = std::weak_ptr<Session>(self)](error_code ec) {
                    if (ec) return;
                    if (auto s = weak.lock()) s->abort();
                });
                co_await self->close(websocket::close_code::going_away, "");
            },
            log_failure("Closing a connection"));
    }

    std::shared_ptr<ServerState> _server;
    websocket::stream<ReplayStream<Transport>> _ws;
    beast::flat_buffer _http_buffer;
    beast::flat_buffer _buffer;
    http::request<http::string_body> _request;
    bool _upgraded = false;
};

}  // namespace

std::function<void(std::exception_ptr)> log_failure(std::string what) {
    return [what = std::move(what)](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const boost::system::system_error& failure) {
            if (!benign(failure.code())) log::error(fmt::format("{}: {}", what, failure.what()));
        } catch (const std::exception& failure) {
            log::error(fmt::format("{}: {}", what, failure.what()));
        }
    };
}

void start_session(const std::shared_ptr<ServerState>& server, tcp::socket socket) {
    // Replies are single small writes: send each at once rather than wait for the previous one's
    // acknowledgement.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    if (server->tls) {
        std::shared_ptr<Session<TlsStream>> session;
        try {
            session = std::make_shared<Session<TlsStream>>(server, std::move(stream), *server->tls);
        } catch (const boost::system::system_error& e) {
            log::warning(fmt::format("TLS connection failed: {}", e.what()));
            return;
        }
        Session<TlsStream>::start(std::move(session));
    } else {
        Session<beast::tcp_stream>::start(std::make_shared<Session<beast::tcp_stream>>(server, std::move(stream)));
    }
}

}  // namespace kovrel::service
