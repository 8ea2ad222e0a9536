#pragma once

// Answers to requests that are not WebSocket upgrades: Kovrel's own page, /health with CORS for the
// allowed origins, and the errors.

#include <cstdint>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kovrel/rig/controller.hpp"

namespace kovrel::service {

struct HttpContext {
    rig::OmniRigController& rig;
    std::uint16_t port;  // the port the server listens on (the Host header must name it)
    bool tls;
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Whether a request names this server: its one Host field is 127.0.0.1:PORT or localhost:PORT. A
// page of another site that a rebinding DNS points here names its own host. Missing or repeated
// fields are malformed.
enum class HostCheck { address, name, foreign, malformed };
HostCheck check_host(const HttpRequest& request, std::uint16_t port);

// Answers from what the program already knows: never waits, never reads the rig.
HttpResponse answer_http(const HttpRequest& request, HttpContext ctx);

// The answer to a request that is not served at all (`status` 400, 413, 414, 421, 431); the
// connection ends after it.
HttpResponse refusal(boost::beast::http::status status);

}  // namespace kovrel::service
