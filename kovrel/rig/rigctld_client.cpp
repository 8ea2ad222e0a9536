/*
 * Implements RigctldClient with one serving coroutine that runs queued commands one at a time.
 * command() queues a Pending and spawns _serve() if it is not already running. _serve() runs each
 * entry through _exchange() under a Deadline, stores the reply or the failure, and wakes the
 * waiter by cancelling its timer. A failed exchange makes _drop() close the socket and start
 * _reconnect(). _reconnect() retries _open() plus a capabilities handshake, with doubling pauses,
 * until one succeeds or close() is called. The _serving and _reconnecting flags make command() and
 * _drop() skip spawning while their coroutine runs.
 */
#include "kovrel/rig/rigctld_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace kovrel::rig {
namespace {

// This token yields an (error_code, result) tuple instead of throwing, so the code after each
// await can check the deadline before the error.
constexpr auto as_tuple_awaitable = net::as_tuple(net::use_awaitable);

// Runs `on_expiry` once when `at` passes, unless destroyed first. The timer's handler holds only
// shared state, so it can never reach into a coroutine frame that has already ended.
class Deadline {
public:
    Deadline(const net::any_io_executor& loop, std::chrono::steady_clock::time_point at, std::function<void()> on_expiry)
        : _state(std::make_shared<State>()), _timer(std::make_shared<net::steady_timer>(loop, at)) {
        _state->on_expiry = std::move(on_expiry);
        // The handler captures shared_ptrs only, so state and timer stay alive until it runs, even
        // after the Deadline is gone.
        _timer->async_wait([state = _state, timer = _timer](const boost::system::error_code& ec) {
            // ec is set when the destructor cancels the timer. The cleared on_expiry also stops a
            // handler that was already queued before that cancel.
            if (ec || !state->on_expiry) return;
            state->expired = true;
            // std::exchange clears the callback before calling it, so it runs at most once.
            std::exchange(state->on_expiry, nullptr)();
        });
    }
    ~Deadline() {
        // Clearing comes first because cancel() cannot recall a handler already posted; that
        // handler then finds no callback.
        _state->on_expiry = nullptr;
        _timer->cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Callers check this right after their await: an expiry shows up as a cancelled or closed
    // operation, not as a timeout code.
    bool expired() const { return _state->expired; }

private:
    struct State {
        std::function<void()> on_expiry;
        bool expired = false;
    };
    std::shared_ptr<State> _state;
    std::shared_ptr<net::steady_timer> _timer;
};

// Logs an exception that escaped a spawned coroutine; operation_aborted stays silent and is
// treated as a normal stop.
void log_escape(const char* what, std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        if (e.code() != net::error::operation_aborted) log::error(fmt::format("rigctld {}: {}", what, e.what()));
    } catch (const std::exception& e) {
        log::error(fmt::format("rigctld {}: {}", what, e.what()));
    }
}

}  // namespace

// Splits at the last colon, so a bracketed IPv6 host keeps its own colons. Example: "[::1]:4532"
// gives host "::1" and port 4532, while "::1:4532" is refused because the unbracketed host holds a
// colon.
RigctldAddress RigctldAddress::parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) throw RigctldError(fmt::format("rigctld address {:?} is not HOST:PORT", text));
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        throw RigctldError(fmt::format("rigctld address {:?}: write an IPv6 address in brackets", text));
    // Rejects an empty host and any space, control byte or non-ASCII byte in it.
    const bool host_ok = !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
    });
    if (!host_ok) throw RigctldError(fmt::format("rigctld address {:?} has no usable host", text));
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must cover the whole port text, so "4532x" and "" fail; 0 and 70000 fall outside
    // the range.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
        throw RigctldError(fmt::format("rigctld address {:?} has no port between 1 and 65535", text));
    return {std::string(host), static_cast<std::uint16_t>(port)};
}

std::string RigctldAddress::text() const {
    // Brackets any host containing a colon again, so the text parses back to the same address.
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// wake never expires on its own; it ends only when _serve cancels it with the outcome, or when the
// waiter's own await is cancelled.
RigctldClient::Pending::Pending(const net::any_io_executor& loop, std::string line, Clock::time_point deadline)
    : line(std::move(line)), deadline(deadline), wake(loop, Clock::time_point::max()) {}

std::shared_ptr<RigctldClient> RigctldClient::create(net::any_io_executor loop, RigctldAddress address, Limits limits) {
    return std::make_shared<RigctldClient>(Key{}, std::move(loop), std::move(address), limits);
}

RigctldClient::RigctldClient(Key, net::any_io_executor loop, RigctldAddress address, Limits limits)
    : _loop(std::move(loop)), _address(std::move(address)), _limits(limits), _backoff(_loop) {}

// Resolving and connecting share one deadline, so time spent on a slow lookup is taken from the
// connect.
net::awaitable<tcp::socket> RigctldClient::_open(Clock::time_point deadline) {
    const std::string port = std::to_string(_address.port);
    tcp::resolver::results_type endpoints;
    boost::system::error_code ec;
    const auto numeric = net::ip::make_address(_address.host, ec);
    if (!ec) {
        // A numeric address needs no resolver (whose work runs on a thread of its own).
        endpoints = tcp::resolver::results_type::create(tcp::endpoint(numeric, _address.port), _address.host, port);
    } else {
        tcp::resolver resolver(_loop);
        // On expiry the resolver is cancelled; the await then returns an error, and
        // limit.expired() tells a timeout apart from a lookup failure.
        const Deadline limit(_loop, deadline, [&resolver] { resolver.cancel(); });
        auto [resolve_ec, results] = co_await resolver.async_resolve(_address.host, port, as_tuple_awaitable);
        if (limit.expired()) throw RigctldError("name not resolved in time");
        if (resolve_ec) throw RigctldError(fmt::format("name not resolved ({})", resolve_ec.message()));
        endpoints = std::move(results);
    }
    tcp::socket socket(_loop);
    {
        // Closing the socket is what cuts a connect short. The block ends this Deadline before the
        // socket is moved out, so its callback never touches a moved-from socket.
        const Deadline limit(_loop, deadline, [&socket] {
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        auto [connect_ec, endpoint] = co_await net::async_connect(socket, endpoints, as_tuple_awaitable);
        if (limit.expired()) throw RigctldError("connection not accepted in time");
        if (connect_ec) throw RigctldError(connect_ec.message());
    }
    // Each command is one short line awaiting a reply, so Nagle's buffering would only add delay.
    socket.set_option(tcp::no_delay(true));
    co_return socket;
}

net::awaitable<RigctldReply> RigctldClient::_exchange(tcp::socket& socket, const std::string& line,
                                                      Clock::time_point deadline) {
    // One deadline covers the write and every read. On expiry the socket is closed, so the pending
    // operation ends and the late error is thrown.
    const Deadline limit(_loop, deadline, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
    });
    const auto late = [&] {
        return RigctldError(fmt::format("no reply to \"{}\" within {} ms", line, _limits.command.count()));
    };
    // The leading "+" asks rigctld for its extended reply format, which ends with an "RPRT n" line
    // that the parser waits for.
    const std::string out = "+" + line + "\n";
    auto [write_ec, written] = co_await net::async_write(socket, net::buffer(out), as_tuple_awaitable);
    if (limit.expired()) throw late();
    if (write_ec) throw RigctldError(write_ec.message());
    ReplyParser parser;
    std::array<char, 4096> buffer;
    // A single read may bring part of a line or several lines, so reading continues until the
    // parser has seen the RPRT line.
    while (!parser.done()) {
        auto [read_ec, n] = co_await socket.async_read_some(net::buffer(buffer), as_tuple_awaitable);
        if (limit.expired()) throw late();
        if (read_ec == net::error::eof) throw RigctldError("connection closed by rigctld");
        if (read_ec) throw RigctldError(read_ec.message());
        // One command in flight: anything after its reply is not an answer to anything.
        if (parser.feed({buffer.data(), n}) != n) throw RigctldError("malformed reply: data after RPRT line");
    }
    // Reaching here means the whole reply up to and including the RPRT line was read, with no byte
    // after it.
    co_return parser.take();
}

namespace {

const std::string CAPS_COMMAND = "\\dump_caps";

// Requires code 0 and a non-empty "Model name" value; control and non-ASCII bytes are turned into
// '?'.
std::string model_of(const RigctldReply& caps) {
    if (caps.code != 0) throw RigctldError(fmt::format("dump_caps: {}", rprt_text(caps.code)));
    auto model = caps.value("Model name");
    if (!model || model->empty()) throw RigctldError("not a rigctld: no model name in its capabilities");
    // Shown in log lines: plain ASCII only.
    for (char& c : *model)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return *model;
}

}  // namespace

// Returns at once when already connected. The socket is stored only after the handshake succeeds,
// so any failure leaves the client unconnected. limit covers resolving and connecting, and the
// handshake gets its own command limit.
net::awaitable<void> RigctldClient::connect(std::chrono::milliseconds limit) {
    if (connected()) co_return;
    tcp::socket socket = co_await _open(Clock::now() + limit);
    const RigctldReply caps = co_await _exchange(socket, CAPS_COMMAND, Clock::now() + _limits.command);
    _model = model_of(caps);
    _socket.emplace(std::move(socket));
}

net::awaitable<RigctldReply> RigctldClient::command(std::string command) {
    auto self = shared_from_this();
    // The deadline starts now, so time spent waiting in the queue counts against it. Example: with
    // a 2000 ms limit and 1500 ms spent behind other commands, 500 ms remain for the exchange.
    auto pending = std::make_shared<Pending>(_loop, std::move(command), Clock::now() + _limits.command);
    _queue.push_back(pending);
    if (!_serving) {
        _serving = true;
        // The completion handler also clears _serving, covering a _serve() that ends by an
        // exception.
        net::co_spawn(_loop, _serve(), [self](std::exception_ptr failure) {
            self->_serving = false;
            log_escape("commands", failure);
        });
    }
    // When _serve() has already finished this command, the timer is not awaited at all.
    if (!pending->done) co_await pending->wake.async_wait(as_tuple_awaitable);
    // Woken without an outcome: the waiter itself was cancelled; the command still runs.
    if (!pending->done) throw boost::system::system_error(net::error::operation_aborted);
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return std::move(pending->reply);
}

// Takes entries in the order they were queued; each outcome is stored on its Pending before the
// waiter is woken.
net::awaitable<void> RigctldClient::_serve() {
    auto self = shared_from_this();
    while (!_queue.empty()) {
        auto pending = std::move(_queue.front());
        _queue.pop_front();
        try {
            // While the link is down or closed, queued commands fail at once without waiting for a
            // reconnect.
            if (_closed || !_socket) throw RigctldError(fmt::format("rigctld {} not connected", _address.text()));
            // A command whose deadline passed while it was queued fails without being sent.
            if (Clock::now() >= pending->deadline)
                throw RigctldError(fmt::format("\"{}\" not sent within {} ms", pending->line, _limits.command.count()));
            std::optional<RigctldReply> reply;
            std::optional<std::string> broken;
            try {
                reply = co_await _exchange(*_socket, pending->line, pending->deadline);
            } catch (const RigctldError& e) {
                broken = e.what();
            }
            // A failed exchange leaves the stream out of step, so the link is dropped before the
            // command fails.
            if (broken) {
                _drop(*broken);
                throw RigctldError(*broken);
            }
            // An RPRT error is rigctld's answer, not a broken stream, so the link stays up.
            // Example: RPRT -11 on "F 14074000" fails with "F 14074000: RPRT -11 (Feature not
            // available)".
            if (reply->code != 0) throw RigctldError(fmt::format("{}: {}", pending->line, rprt_text(reply->code)));
            pending->reply = std::move(*reply);
        } catch (const std::exception&) {
            pending->failure = std::current_exception();
        }
        pending->done = true;
        pending->wake.cancel();
    }
    _serving = false;
}

void RigctldClient::_drop(const std::string& reason) {
    // Returns when no socket is held, so a second drop stays silent. After close() it only closes
    // the socket; otherwise it logs the loss and starts a reconnect loop unless one is already
    // running.
    if (!_socket) return;
    boost::system::error_code ignored;
    _socket->close(ignored);
    _socket.reset();
    if (_closed) return;
    log::warning(fmt::format("Hamlib rigctld perdu \u2014 {}: {}", _address.text(), reason));
    if (_reconnecting) return;
    _reconnecting = true;
    net::co_spawn(_loop, _reconnect(), [self = shared_from_this()](std::exception_ptr failure) {
        self->_reconnecting = false;
        log_escape("reconnect", failure);
    });
}

// self keeps the client alive across the pauses. Example with the default limits: pauses of 250,
// 500, 1000, 2000, 4000 ms, then 5000 ms each time.
net::awaitable<void> RigctldClient::_reconnect() {
    auto self = shared_from_this();
    auto pause = _limits.backoff_first;
    while (!_closed) {
        _backoff.expires_after(pause);
        co_await _backoff.async_wait(as_tuple_awaitable);
        // close() cancels _backoff, which ends the wait early; this check then stops the loop.
        if (_closed) break;
        // Only a rigctld that answers counts as back: a port that accepts and stays silent does not.
        std::optional<std::string> model;
        try {
            tcp::socket socket = co_await _open(Clock::now() + _limits.command);
            const RigctldReply caps = co_await _exchange(socket, CAPS_COMMAND, Clock::now() + _limits.command);
            model = model_of(caps);
            // close() may have run during the awaits, so the new socket is kept only if the client
            // is still open.
            if (!_closed) _socket.emplace(std::move(socket));
        } catch (const RigctldError&) {
            model.reset();  // the next try says more; the loss has been logged once
        }
        if (model && !_closed) {
            _model = std::move(*model);
            log::info(fmt::format("Hamlib rigctld reconnect\u00e9 \u2014 {} ({})", _address.text(), _model));
            break;
        }
        // Doubles the pause after each failed attempt, capped at backoff_max.
        pause = std::min(pause * 2, _limits.backoff_max);
    }
    _reconnecting = false;
}

// The socket is closed but left in place; connected() turns false through _closed. An exchange in
// flight then fails, and its _drop() only closes because _closed is set.
void RigctldClient::close() {
    _closed = true;
    _backoff.cancel();
    if (_socket) {
        boost::system::error_code ignored;
        _socket->close(ignored);
    }
}

}  // namespace kovrel::rig
