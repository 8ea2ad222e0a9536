#include "kovrel/service/http.hpp"

#include <algorithm>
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
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view METHODS = "GET, HEAD, OPTIONS";

std::string replace_all(std::string text, std::string_view marker, std::string_view value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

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
    return origin.present && origin_allowed(origin) ? std::move(origin.text) : std::string();
}

Response make_response(const Request& request, http::status status, std::string_view type, std::string body) {
    Response res{status, request.version()};
    res.set(http::field::server, fmt::format("{}/{}", APP_NAME, VERSION));
    res.set(http::field::cache_control, "no-store");
    if (!type.empty()) res.set(http::field::content_type, type);
    res.keep_alive(request.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response plain(const Request& request, http::status status) {
    return make_response(request, status, "text/plain; charset=utf-8",
                         fmt::format("{} {}\n", static_cast<unsigned>(status), http::obsolete_reason(status)));
}

std::string page(const rig::OmniRigController& rig) {
    std::string text(PAGE_HTML);
    text = replace_all(std::move(text), "@APP@", html_escape(APP_NAME));
    text = replace_all(std::move(text), "@VERSION@", html_escape(VERSION));
    return replace_all(std::move(text), "@RIG@", html_escape(rig.rig_name()));
}

}  // namespace

boost::asio::awaitable<Response> answer_http(const Request& request, HttpContext ctx) {
    // Only names of this machine: a page of another site that a rebinding DNS points here gets nothing.
    const std::string_view host = request[http::field::host];
    const bool by_address = host == fmt::format("127.0.0.1:{}", ctx.port);
    if (!by_address && host != fmt::format("localhost:{}", ctx.port)) co_return plain(request, http::status::misdirected_request);

    const auto method = request.method();
    if (method != http::verb::get && method != http::verb::head && method != http::verb::options) {
        auto res = plain(request, http::status::method_not_allowed);
        res.set(http::field::allow, METHODS);
        co_return res;
    }
    std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/" && path != "/health") co_return plain(request, http::status::not_found);

    const std::string origin = allowed_origin(request);
    Response res;
    if (method == http::verb::options) {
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
        const json::Object status = co_await ctx.rig.get_status();
        const json::Value* word = status.find("status");
        json::Object health;
        health.set("name", APP_NAME);
        health.set("version", VERSION);
        health.set("rigName", ctx.rig.rig_name());
        health.set("status", word ? *word : json::Value());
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
    if (method == http::verb::head) res.body().clear();  // Content-Length stays that of GET
    co_return res;
}

}  // namespace kovrel::service
