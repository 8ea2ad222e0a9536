#pragma once

// A TCP client of Hamlib's rigctld on the event loop: no thread of its own, nothing blocks.
// Commands run one at a time in the order asked, each within its time limit counted from when it
// was asked. A broken or late reply fails its command and drops the link (the stream cannot be
// trusted to line up again); the client then reconnects on its own, with a growing pause capped at
// `Limits::backoff_max`, and logs the loss and the return once each. While the link is down,
// commands fail at once.
//
// Event loop thread only. The client keeps itself alive while its coroutines run.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kovrel/rig/rigctld_protocol.hpp"

namespace kovrel::rig {

// "HOST:PORT" as the user gives it; an IPv6 address is written in brackets ("[::1]:4532").
struct RigctldAddress {
    std::string host;
    std::uint16_t port = 0;

    // Throws RigctldError naming what is wrong with `text`.
    static RigctldAddress parse(std::string_view text);
    std::string text() const;
};

inline constexpr std::uint16_t RIGCTLD_DEFAULT_PORT = 4532;

class RigctldClient : public std::enable_shared_from_this<RigctldClient> {
public:
    struct Limits {
        std::chrono::milliseconds command{2000};
        std::chrono::milliseconds backoff_first{250};
        std::chrono::milliseconds backoff_max{5000};
    };

    static std::shared_ptr<RigctldClient> create(boost::asio::any_io_executor loop, RigctldAddress address,
                                                 Limits limits);
    static std::shared_ptr<RigctldClient> create(boost::asio::any_io_executor loop, RigctldAddress address) {
        return create(std::move(loop), std::move(address), Limits{});
    }

    // Resolves, connects within `limit` and asks rigctld for its model name. Throws RigctldError
    // with a clear text (name not resolved, connection refused, no answer; without the address)
    // and stays unconnected.
    boost::asio::awaitable<void> connect(std::chrono::milliseconds limit);

    // Sends `command` (without the leading "+" and the line end) and gives its reply. Throws
    // RigctldError when the link is down, the reply is late or malformed, or rigctld answers
    // "RPRT -n" (the text then carries the code and its meaning).
    boost::asio::awaitable<RigctldReply> command(std::string command);

    bool connected() const { return _socket.has_value() && !_closed; }
    // The model name from rigctld's capabilities ("Dummy"), once connected.
    const std::string& model() const { return _model; }
    const RigctldAddress& address() const { return _address; }

    // Ends the link and stops reconnecting; commands then fail.
    void close();

    // Made only by create().
    struct Key {
        explicit Key() = default;
    };
    RigctldClient(Key, boost::asio::any_io_executor loop, RigctldAddress address, Limits limits);

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        explicit Pending(const boost::asio::any_io_executor& loop, std::string line, Clock::time_point deadline);
        std::string line;
        Clock::time_point deadline;
        boost::asio::steady_timer wake;  // cancelled once the outcome is in
        bool done = false;
        std::exception_ptr failure;
        RigctldReply reply;
    };

    boost::asio::awaitable<boost::asio::ip::tcp::socket> _open(Clock::time_point deadline);
    boost::asio::awaitable<RigctldReply> _exchange(boost::asio::ip::tcp::socket& socket, const std::string& line,
                                                   Clock::time_point deadline);
    boost::asio::awaitable<void> _serve();
    boost::asio::awaitable<void> _reconnect();
    void _drop(const std::string& reason);

    boost::asio::any_io_executor _loop;
    RigctldAddress _address;
    Limits _limits;
    std::optional<boost::asio::ip::tcp::socket> _socket;  // present while the link is up
    std::string _model;
    std::deque<std::shared_ptr<Pending>> _queue;
    bool _serving = false;
    bool _reconnecting = false;
    bool _closed = false;
    boost::asio::steady_timer _backoff;
};

}  // namespace kovrel::rig
