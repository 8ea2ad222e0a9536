#pragma once

// One client's WebSocket as the protocol sees it. Everything here runs on the event loop thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/system/error_code.hpp>

namespace kovrel::service {

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// A send that cannot complete within this time fails, and its connection is closed.
inline constexpr std::chrono::seconds SEND_LIMIT{5};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    struct Message {
        std::string bytes;
        bool binary = false;
    };

    virtual ~Connection() = default;

    // The header fields of the upgrade request.
    virtual const http::request<http::string_body>& request() const = 0;

    // The next incoming message; empty once the connection has ended.
    virtual net::awaitable<std::optional<Message>> read() = 0;

    // Sends one text message after the ones asked for before it: one write in flight at a time.
    // False when the connection has ended or the message was not written within SEND_LIMIT (the
    // connection is then closed).
    net::awaitable<bool> send(std::shared_ptr<const std::string> text);

    // The closing handshake with `code` and `reason`; completes when it is over (or has failed).
    virtual net::awaitable<void> close(websocket::close_code code, std::string_view reason) = 0;

    // Ends the transport at once: pending and queued operations fail.
    void abort();

protected:
    virtual net::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
    virtual void close_transport() = 0;

private:
    struct Turn;
    void grant_next();

    bool _ended = false;
    bool _writing = false;
    std::deque<std::shared_ptr<Turn>> _waiting;
};

}  // namespace kovrel::service
