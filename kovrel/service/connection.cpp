#include "kovrel/service/connection.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kovrel::service {

// A sender waiting for the write slot; its timer is cancelled when the slot is its own (granted) or
// the connection has ended.
struct Connection::Turn {
    explicit Turn(const net::any_io_executor& ex) : wake(ex, net::steady_timer::time_point::max()) {}
    net::steady_timer wake;
    bool granted = false;
};

net::awaitable<bool> Connection::send(std::shared_ptr<const std::string> text) {
    if (_ended) co_return false;
    auto self = shared_from_this();
    auto ex = co_await net::this_coro::executor;

    // The limit covers the wait for the slot as well as the write itself.
    net::steady_timer deadline(ex);
    deadline.expires_after(SEND_LIMIT);
    deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto conn = weak.lock()) conn->abort();
    });

    if (_writing) {
        auto turn = std::make_shared<Turn>(ex);
        _waiting.push_back(turn);
        co_await turn->wake.async_wait(net::as_tuple(net::use_awaitable));
        if (!turn->granted) {
            std::erase(_waiting, turn);
            co_return false;
        }
    }
    _writing = true;

    // Hands the slot on however this coroutine leaves, cancellation included.
    struct Release {
        Connection& conn;
        ~Release() { conn.grant_next(); }
    } release{*this};

    if (_ended) co_return false;
    auto ec = co_await write_text(*text);
    co_return !ec;
}

void Connection::grant_next() {
    _writing = false;
    if (_waiting.empty()) return;
    auto next = _waiting.front();
    _waiting.pop_front();
    next->granted = true;
    _writing = true;
    next->wake.cancel();
}

void Connection::abort() {
    if (_ended) return;
    _ended = true;
    close_transport();
    for (auto& turn : _waiting) turn->wake.cancel();
    _waiting.clear();
}

}  // namespace kovrel::service
