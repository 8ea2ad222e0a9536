#pragma once

// What the rigctld tests share: running one coroutine to its end on a loop that background work
// (a reconnecting client, a fake server) keeps busy, and a scripted stand-in for rigctld.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kovrel::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs `op` on `ioc` until it ends (at most `limit`) and gives its result or rethrows its failure.
template <typename T>
T run(net::io_context& ioc, net::awaitable<T> op, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    net::co_spawn(ioc, std::move(op), [&](std::exception_ptr e, T value) {
        done = true;
        failure = e;
        if (!e) result = std::move(value);
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    ioc.restart();
    while (!done && std::chrono::steady_clock::now() < end) ioc.run_one_for(std::chrono::milliseconds(50));
    if (!done) throw std::runtime_error("operation did not end in time");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void run(net::io_context& ioc, net::awaitable<void> op, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    run(ioc, [](net::awaitable<void> inner) -> net::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(op)), limit);
}

// Lets the loop run for `time` (timers, reconnection tries).
inline void run_for(net::io_context& ioc, std::chrono::milliseconds time) {
    ioc.restart();
    ioc.run_for(time);
}

inline net::awaitable<void> sleep(std::chrono::milliseconds time) {
    net::steady_timer timer(co_await net::this_coro::executor, time);
    co_await timer.async_wait(net::use_awaitable);
}

// Listens on a free loopback port and answers each command line (with its "+" removed) as `answer`
// says: the reply's bytes; "<silent>" (no answer, the connection stays open); "<close>"; or nothing,
// which answers capabilities with the model "Fake" and stays silent on anything else.
class FakeRigctld {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& command)>;

    FakeRigctld(net::io_context& ioc, Answer answer)
        : _state(std::make_shared<State>(ioc, std::move(answer))) {
        net::co_spawn(ioc, accept(_state), net::detached);
    }
    ~FakeRigctld() { _state->acceptor.close(); }

    std::uint16_t port() const { return _state->acceptor.local_endpoint().port(); }
    int connections() const { return _state->connections; }

    static constexpr const char* CAPS = "dump_caps:\nCaps dump for model: 1\nModel name:\tFake\nRPRT 0\n";

private:
    struct State {
        State(net::io_context& ioc, Answer a)
            : acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), answer(std::move(a)) {}
        tcp::acceptor acceptor;
        Answer answer;
        int connections = 0;
    };

    static net::awaitable<void> accept(std::shared_ptr<State> state) {
        for (;;) {
            auto [ec, socket] = co_await state->acceptor.async_accept(net::as_tuple(net::use_awaitable));
            if (ec) co_return;
            ++state->connections;
            net::co_spawn(state->acceptor.get_executor(), session(state, std::move(socket)), net::detached);
        }
    }

    static net::awaitable<void> session(std::shared_ptr<State> state, tcp::socket socket) {
        net::streambuf input;
        for (;;) {
            auto [ec, n] = co_await net::async_read_until(socket, input, '\n', net::as_tuple(net::use_awaitable));
            if (ec) co_return;
            std::string line(net::buffers_begin(input.data()), net::buffers_begin(input.data()) + n - 1);
            input.consume(n);
            if (line.starts_with("+")) line.erase(0, 1);
            std::optional<std::string> reply = state->answer ? state->answer(line) : std::nullopt;
            if (!reply && line == "\\dump_caps") reply = CAPS;
            if (!reply || *reply == "<silent>") continue;
            if (*reply == "<close>") co_return;
            auto [write_ec, written] = co_await net::async_write(socket, net::buffer(*reply), net::as_tuple(net::use_awaitable));
            if (write_ec) co_return;
        }
    }

    std::shared_ptr<State> _state;
};

}  // namespace kovrel::testing
