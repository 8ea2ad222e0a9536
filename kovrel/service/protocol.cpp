/*
 * Converts client message fields into the values that commands use, and builds reply texts.
 * Integer fields accept JSON integers, booleans, truncated doubles, and text with an optional sign
 * and underscores. Mode fields turn any JSON value into text of at most MAX_MODE_CHARS characters.
 * Each field failure is rethrown as a ProtocolError prefixed with the field name.
 */
#include "kovrel/service/protocol.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kovrel/platform/unicode.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::service {
namespace {

// Digits of a text integer, with an optional sign and single underscores between two digits.
std::optional<std::int64_t> parse_text_integer(std::string_view text) {
    // Surrounding white space is stripped, then the text is decoded so that each code point is
    // judged on its own.
    const auto chars = platform::utf8::decode(platform::strip_white_space(text));
    std::size_t i = 0;
    bool negative = false;
    if (i < chars.size() && (chars[i] == U'+' || chars[i] == U'-')) negative = chars[i++] == U'-';
    // An empty or sign-only text is no number.
    if (i == chars.size()) return std::nullopt;

    // The magnitude may reach 2^63 for the most negative value.
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    bool after_digit = false;
    for (; i < chars.size(); ++i) {
        if (chars[i] == U'_') {
            // Only between two digits: after one, and with one following.
            if (!after_digit || i + 1 == chars.size() || platform::decimal_digit_value(chars[i + 1]) < 0)
                return std::nullopt;
            after_digit = false;
            continue;
        }
        const int digit = platform::decimal_digit_value(chars[i]);
        if (digit < 0) return std::nullopt;
        // Keeps magnitude at most 2^63 so it never overflows: after 922337203685477580, digit 8
        // still fits (reaching 2^63) and digit 9 is refused.
        if (magnitude > (LIMIT - static_cast<std::uint64_t>(digit)) / 10) return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
        after_digit = true;
    }
    // 2^63 is reachable only as a negative: it maps to the minimum, since negating it as an int64
    // would overflow.
    if (negative) return magnitude == LIMIT ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    if (magnitude == LIMIT) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> convert(const json::Value& value) {
    if (value.is_integer()) return value.as_integer().to_int64();
    // true gives 1 and false gives 0.
    if (value.is_bool()) return value.as_bool() ? 1 : 0;
    if (value.is_string()) return parse_text_integer(value.as_string());
    if (value.is_double()) {
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double cut = std::trunc(value.as_double());  // NaN and the infinities stay as they are
        // [-2^63, 2^63): exactly the doubles whose whole part fits.
        if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    return std::nullopt;
}

}  // namespace

std::optional<json::Value> read_message(std::span<const unsigned char> bytes, bool binary) {
    if (!binary) return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto text = json::decode_binary(bytes);
    if (!text) throw ProtocolError("binary message is not valid text");
    return json::parse(*text);
}

std::int64_t to_integer(const json::Value& value) {
    if (auto n = convert(value)) return *n;
    throw ProtocolError(fmt::format("not an integer: {}", json::write_wire(value)));
}

std::int64_t integer_field(const json::Object& message, std::string_view name) {
    const json::Value* value = message.find(name);
    if (!value) return 0;
    try {
        return to_integer(*value);
    } catch (const ProtocolError& e) {
        // Prefixes the field name, so a failure reads e.g. "freq: not an integer: " followed by
        // the value as written on the wire.
        throw ProtocolError(fmt::format("{}: {}", name, e.what()));
    }
}

namespace {

std::string mode_text(const json::Value& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.as_string();
    if (value.is_bool()) return value.as_bool() ? "True" : "False";
    // The integer keeps its own digits, so a large value is not rounded.
    if (value.is_integer()) return value.as_integer().digits;
    if (value.is_double()) {
        const double d = value.as_double();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
        return json::format_double(d);
    }
    return json::write_wire(value);  // an array or an object: "[..." or "{..."
}

// Characters of (generalised) UTF-8: every byte that does not continue a sequence.
std::size_t character_count(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting all the others counts characters,
    // so "é" (two bytes) counts 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string to_mode_text(const json::Value& value) {
    std::string text = mode_text(value);
    // The limit applies to the converted text, so a long array or object is refused by the length
    // of its wire form.
    if (const auto count = character_count(text); count > MAX_MODE_CHARS)
        throw ProtocolError(fmt::format("{} characters, more than {}", count, MAX_MODE_CHARS));
    return text;
}

std::string mode_field(const json::Object& message) {
    const json::Value* value = message.find("mode");
    if (!value) return {};
    try {
        return to_mode_text(*value);
    } catch (const ProtocolError& e) {
        throw ProtocolError(fmt::format("mode: {}", e.what()));
    }
}

json::Object status_message(json::Object status) {
    status.set("type", "status");
    return status;
}

std::string result_message(std::string_view type, bool ok) {
    json::Object reply;
    reply.set("type", type);
    reply.set("ok", ok);
    return json::write_wire(json::Value(std::move(reply)));
}

}  // namespace kovrel::service
