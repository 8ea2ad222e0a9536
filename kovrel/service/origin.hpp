#pragma once

// Which web pages may use the service: the one check that both the WebSocket upgrade and the HTTP
// answers apply to a request's Origin field.

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kovrel::service {

struct Origin {
    std::string text;      // as logged: "null" when the field is absent, repeated values joined by ", "
    bool present = false;  // the request carries the field
    bool single = true;    // at most once (a repeated field is never allowed)
};

Origin origin_of(const boost::beast::http::request<boost::beast::http::string_body>& request);

// Whether a page of this origin may use the service: an allowed origin, or none at all (browsers
// always send the field on an upgrade and on a cross-origin request).
bool origin_allowed(const Origin& origin);

}  // namespace kovrel::service
