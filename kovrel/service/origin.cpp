/*
 * Turns a request's Origin field into an Origin record and decides whether that origin may use the
 * service, refusing any repeated field.
 */
#include "kovrel/service/origin.hpp"

#include <algorithm>
#include <iterator>

#include "kovrel/base/settings.hpp"

namespace kovrel::service {

Origin origin_of(const boost::beast::http::request<boost::beast::http::string_body>& request) {
    auto [first, last] = request.equal_range(boost::beast::http::field::origin);
    if (first == last) return {"null"};
    Origin origin{std::string(first->value()), true};
    // Each extra value marks the field as repeated; values a and b give the text "a, b".
    for (auto it = std::next(first); it != last; ++it) {
        origin.text += ", ";
        origin.text += it->value();
        origin.single = false;
    }
    return origin;
}

bool origin_allowed(const Origin& origin) {
    if (!origin.present) return true;
    return origin.single && std::find(ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end(), origin.text) != ALLOWED_ORIGINS.end();
}

}  // namespace kovrel::service
