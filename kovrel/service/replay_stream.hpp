#pragma once

// A stream that first gives back bytes already read from its connection, then reads the connection.
// The HTTP parser reads in chunks, so a client's first frames may arrive in the chunk that ends its
// upgrade request; the WebSocket reads them from here. Event loop thread only.

#include <cstddef>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace kovrel::service {

template <typename Next>
class ReplayStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <typename... Args>
    explicit ReplayStream(Args&&... next) : _next(std::forward<Args>(next)...) {}

    executor_type get_executor() noexcept { return _next.get_executor(); }
    Next& next_layer() noexcept { return _next; }

    // Bytes to give back before anything more is read; their storage is let go once they are read.
    void replay(boost::asio::const_buffer bytes) {
        _pending.commit(boost::asio::buffer_copy(_pending.prepare(bytes.size()), bytes));
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (_pending.size() == 0) return _next.async_read_some(into, std::move(handler));
                const std::size_t n = boost::asio::buffer_copy(into, _pending.data());
                _pending.consume(n);
                if (_pending.size() == 0) _pending = boost::beast::flat_buffer();
                boost::asio::post(get_executor(),
                                  boost::beast::bind_front_handler(std::move(handler), boost::system::error_code(), n));
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return _next.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    Next _next;
    boost::beast::flat_buffer _pending;
};

template <typename Next>
void teardown(boost::beast::role_type role, ReplayStream<Next>& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <typename Next, typename Handler>
void async_teardown(boost::beast::role_type role, ReplayStream<Next>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kovrel::service
