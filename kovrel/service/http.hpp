#pragma once

// Answers to requests that are not WebSocket upgrades: Kovrel's own page, /health with CORS for the
// allowed origins, and the errors.

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kovrel/rig/controller.hpp"

namespace kovrel::service {

struct HttpContext {
    rig::OmniRigController& rig;
    std::uint16_t port;  // the port the server listens on (the Host header must name it)
    bool tls;
};

boost::asio::awaitable<boost::beast::http::response<boost::beast::http::string_body>> answer_http(
    const boost::beast::http::request<boost::beast::http::string_body>& request, HttpContext ctx);

}  // namespace kovrel::service
