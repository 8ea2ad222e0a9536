#pragma once

// A server-side TLS stream that lets OpenSSL read and write the non-blocking socket itself and waits
// for readiness through Asio. Asio's own ssl::stream keeps two 17 KiB buffers per connection for its
// memory BIO pair and copies every byte through them; with a thousand idle clients that is most of the
// process's memory. Here an idle connection holds only the SSL object (its record buffers are
// released between records). Everything runs on the event loop thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

typedef struct ssl_st SSL;

namespace kovrel::service {

namespace net = boost::asio;

class TlsStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    // Takes over `next`; throws boost::system::system_error when OpenSSL cannot make the connection.
    TlsStream(boost::beast::tcp_stream next, net::ssl::context& ctx);
    // Built in place: the time limit's handler refers to this object.
    TlsStream(TlsStream&&) = delete;
    TlsStream& operator=(TlsStream&&) = delete;
    ~TlsStream();

    executor_type get_executor() noexcept { return _next.get_executor(); }
    next_layer_type& next_layer() noexcept { return _next; }

    // A limit on everything until expires_never(): when it passes, the socket is closed and the
    // pending operations fail. Used for the handshakes; the WebSocket keeps its own limits after.
    void expires_after(std::chrono::steady_clock::duration limit);
    void expires_never();

    template <typename Token>
    auto async_handshake(Token&& token) {
        return start(Kind::handshake, net::const_buffer(), std::forward<Token>(token));
    }

    template <typename Token>
    auto async_shutdown(Token&& token) {
        return start(Kind::shutdown, net::const_buffer(), std::forward<Token>(token));
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            net::mutable_buffer b = *it;
            if (b.size() > 0) return start(Kind::read, net::const_buffer(b.data(), b.size()), std::forward<Token>(token));
        }
        return start(Kind::read, net::const_buffer(), std::forward<Token>(token));
    }

    // One TLS record for a small gathered message (a WebSocket frame header and its payload), not one
    // for each piece.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        const std::size_t total = net::buffer_size(buffers);
        const auto first = net::buffer_sequence_begin(buffers);
        if (total == 0 || total > GATHER_MAX || std::next(first) == net::buffer_sequence_end(buffers)) {
            net::const_buffer b;
            for (auto it = first; it != net::buffer_sequence_end(buffers) && b.size() == 0; ++it) b = *it;
            return start(Kind::write, b, std::forward<Token>(token));
        }
        std::vector<unsigned char> gathered(total);
        net::buffer_copy(net::buffer(gathered), buffers);
        return start(Kind::write, net::const_buffer(), std::forward<Token>(token), std::move(gathered));
    }

private:
    static constexpr std::size_t GATHER_MAX = 16 * 1024;
    enum class Kind { handshake, read, write, shutdown };
    // Outcome of one OpenSSL call: done (with a byte count or an error), or which readiness to wait for.
    struct Step {
        enum { done, want_read, want_write } state;
        boost::system::error_code ec;
        std::size_t bytes = 0;
    };
    Step attempt(Kind kind, net::const_buffer buffer);

    template <typename Token>
    auto start(Kind kind, net::const_buffer buffer, Token&& token, std::vector<unsigned char> gathered = {}) {
        using Signature = void(boost::system::error_code, std::size_t);
        return net::async_compose<Token, Signature>(
            Op{*this, kind, buffer, std::move(gathered)}, token, _next.socket());
    }

    struct Op {
        TlsStream& stream;
        Kind kind;
        net::const_buffer buffer;
        std::vector<unsigned char> gathered;
        bool started = false;
        bool finished = false;
        Step result{};

        template <typename Self>
        void operator()(Self& self, boost::system::error_code wait_ec = {}) {
            if (finished) return self.complete(result.ec, result.bytes);
            const bool first = !started;
            started = true;
            if (wait_ec) {
                result = {Step::done, wait_ec, 0};
            } else {
                const net::const_buffer what = gathered.empty() ? buffer : net::buffer(gathered);
                result = stream.attempt(kind, what);
            }
            auto& socket = stream._next.socket();
            switch (result.state) {
                case Step::want_read:
                    return socket.async_wait(net::socket_base::wait_read, std::move(self));
                case Step::want_write:
                    return socket.async_wait(net::socket_base::wait_write, std::move(self));
                case Step::done:
                    // Never complete inside the initiating call.
                    if (first) {
                        finished = true;
                        return net::post(stream.get_executor(), std::move(self));
                    }
                    return self.complete(result.ec, result.bytes);
            }
        }
    };

    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };

    boost::beast::tcp_stream _next;
    std::unique_ptr<SSL, SslFree> _ssl;
    std::unique_ptr<net::steady_timer> _deadline;
};

// The WebSocket's end of the connection: a close_notify, then the socket is closed.
void teardown(boost::beast::role_type role, TlsStream& stream, boost::system::error_code& ec);

template <typename Handler>
void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
    stream.async_shutdown([&stream, h = std::forward<Handler>(handler)](boost::system::error_code ec, std::size_t) mutable {
        boost::system::error_code ignored;
        stream.next_layer().socket().close(ignored);
        // A peer that closes without its close_notify has still closed.
        if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) ec = {};
        std::move(h)(ec);
    });
}

}  // namespace kovrel::service
