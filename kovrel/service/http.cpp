/*
 * Answers plain HTTP requests in a fixed order: the Host check, then the method, then the path,
 * then a response chosen per method and path. Every response is built by make_response, which adds
 * the shared headers and the Content-Length. An Origin that origin_allowed accepts is echoed as
 * Access-Control-Allow-Origin, and Vary: Origin is always set. refusal answers without a request,
 * as HTTP/1.1 with the connection closed.
 */
#include "kovrel/service/http.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "kovrel/base/json.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/service/origin.hpp"
#include "kovrel/service/page.hpp"

namespace kovrel::service {
namespace {

namespace http = boost::beast::http;
using Request = HttpRequest;
using Response = HttpResponse;

// The one list used both for Allow and for Access-Control-Allow-Methods, so the two cannot
// disagree.
constexpr std::string_view METHODS = "GET, HEAD, OPTIONS";

std::string replace_all(std::string text, std::string_view marker, std::string_view value) {
    // The search resumes after the inserted value, so a value that itself contains the marker is
    // not expanded again. For example, with marker "@APP@" and value "x@APP@", the next find
    // starts 6 bytes past the insertion.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

// Names put into the page cannot add markup or break out of an attribute value.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The request's Origin when it is a single allowed one, else empty.
std::string allowed_origin(const Request& request) {
    Origin origin = origin_of(request);
    // An absent Origin gives empty as well, so same-page requests get no CORS headers.
    return origin.present && origin_allowed(origin) ? std::move(origin.text) : std::string();
}

Response make_response(unsigned version, bool keep_alive, http::status status, std::string_view type, std::string body) {
    Response res{status, version};
    res.set(http::field::server, fmt::format("{}/{}", APP_NAME, VERSION));
    res.set(http::field::cache_control, "no-store");
    // No page of another site may frame Kovrel's (its form tunes the rig).
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.set("X-Frame-Options", "DENY");
    if (!type.empty()) res.set(http::field::content_type, type);
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    // Sets Content-Length from the body, so callers that later clear the body still advertise its
    // size.
    res.prepare_payload();
    return res;
}

Response make_response(const Request& request, http::status status, std::string_view type, std::string body) {
    return make_response(request.version(), request.keep_alive(), status, type, std::move(body));
}

std::string status_text(http::status status) {
    // For 404 this gives "404 Not Found" followed by a line end.
    return fmt::format("{} {}\n", static_cast<unsigned>(status), http::obsolete_reason(status));
}

Response plain(const Request& request, http::status status) {
    return make_response(request, status, "text/plain; charset=utf-8", status_text(status));
}

std::string page(const rig::OmniRigController& rig) {
    std::string text(PAGE_HTML);
    text = replace_all(std::move(text), "@APP@", html_escape(APP_NAME));
    text = replace_all(std::move(text), "@VERSION@", html_escape(VERSION));
    return replace_all(std::move(text), "@RIG@", html_escape(rig.rig_name()));
}

}  // namespace

HostCheck check_host(const Request& request, std::uint16_t port) {
    const auto [first, last] = request.equal_range(http::field::host);
    if (first == last || std::next(first) != last) return HostCheck::malformed;
    const std::string_view host = first->value();
    if (host == fmt::format("127.0.0.1:{}", port)) return HostCheck::address;
    if (host == fmt::format("localhost:{}", port)) return HostCheck::name;
    return HostCheck::foreign;
}

Response refusal(http::status status) {
    // 11 stands for HTTP/1.1; keep-alive is off so the reply carries Connection: close.
    return make_response(11, false, status, "text/plain; charset=utf-8", status_text(status));
}

Response answer_http(const Request& request, HttpContext ctx) {
    // Only names of this machine: a page of another site that a rebinding DNS points here gets nothing.
    const HostCheck host = check_host(request, ctx.port);
    if (host == HostCheck::malformed) return refusal(http::status::bad_request);
    if (host == HostCheck::foreign) return refusal(http::status::misdirected_request);
    const bool by_address = host == HostCheck::address;

    const auto method = request.method();
    if (method != http::verb::get && method != http::verb::head && method != http::verb::options) {
        auto res = plain(request, http::status::method_not_allowed);
        res.set(http::field::allow, METHODS);
        return res;
    }
    std::string_view target = request.target();
    // The query is ignored: "/health?x=1" is served as "/health".
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/" && path != "/health") return plain(request, http::status::not_found);

    const std::string origin = allowed_origin(request);
    Response res;
    if (method == http::verb::options) {
        // The preflight answer is 204 with no content type, for either path and either Host form;
        // the CORS fields are added only for an allowed origin.
        res = make_response(request, http::status::no_content, {}, {});
        res.set(http::field::allow, METHODS);
        if (!origin.empty()) {
            res.set(http::field::access_control_allow_methods, METHODS);
            res.set(http::field::access_control_allow_headers, "Content-Type");
            // Chrome's local-network access asks this of pages that reach a loopback address.
            res.set("Access-Control-Allow-Private-Network", "true");
            res.set(http::field::access_control_max_age, "600");
        }
    } else if (path == "/health") {
        json::Object health;
        health.set("name", APP_NAME);
        health.set("version", VERSION);
        health.set("rigName", ctx.rig.rig_name());
        // Reports "simulation" while the controller is in simulated mode, otherwise "connected";
        // nothing here reads the rig.
        health.set("status", ctx.rig.sim_mode() ? "simulation" : "connected");
        res = make_response(request, http::status::ok, "application/json", json::write_wire(json::Value(std::move(health))));
    } else if (!by_address) {
        // The page's own WebSocket is allowed from https://127.0.0.1:5395 only.
        res = make_response(request, http::status::permanent_redirect, {}, {});
        res.set(http::field::location, fmt::format("{}://127.0.0.1:{}/", ctx.tls ? "https" : "http", ctx.port));
    } else {
        res = make_response(request, http::status::ok, "text/html; charset=utf-8", page(ctx.rig));
    }
    if (!origin.empty()) res.set(http::field::access_control_allow_origin, origin);
    res.set(http::field::vary, "Origin");
    // The body is cleared after prepare_payload has run, so HEAD reports GET's Content-Length with
    // no body.
    if (method == http::verb::head) res.body().clear();  // Content-Length stays that of GET
    return res;
}

}  // namespace kovrel::service
