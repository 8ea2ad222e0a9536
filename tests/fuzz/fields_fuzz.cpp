// The integer and mode field conversions, against a second formulation of their rules: an integer
// field gives exactly the value its JSON or text form spells, never one outside the 64-bit signed
// range, and fails only when the form is not allowed or the value lies outside that range; a mode
// field fails exactly when its text is longer than 32 characters.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kovrel/base/json.hpp"
#include "kovrel/platform/unicode.hpp"
#include "kovrel/platform/utf8.hpp"
#include "kovrel/service/protocol.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
namespace json = kovrel::json;
namespace service = kovrel::service;
namespace platform = kovrel::platform;

// A signed decimal text (ASCII digits, no leading zeros, "-" only before a non-zero magnitude) when
// it fits in 64 signed bits.
std::optional<std::string> in_range(bool negative, std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return std::nullopt;
    if (digits == "0") return "0";
    return (negative ? "-" : "") + std::string(digits);
}

// What a text must convert to: sign, then digits with single underscores between two of them.
std::optional<std::string> expected_from_text(std::string_view text) {
    const auto chars = platform::utf8::decode(platform::strip_white_space(text));
    std::size_t i = 0;
    bool negative = false;
    if (!chars.empty() && (chars[0] == U'+' || chars[0] == U'-')) negative = chars[i++] == U'-';
    std::string digits;
    char32_t previous = U'_';  // so that a leading underscore is refused
    for (; i < chars.size(); ++i) {
        if (chars[i] == U'_') {
            if (previous == U'_') return std::nullopt;
        } else {
            const int digit = platform::decimal_digit_value(chars[i]);
            if (digit < 0) return std::nullopt;
            digits += static_cast<char>('0' + digit);
        }
        previous = chars[i];
    }
    if (previous == U'_') return std::nullopt;  // empty, or an underscore at the end
    return in_range(negative, digits);
}

std::optional<std::string> expected_integer(const json::Value& value) {
    if (value.is_bool()) return value.as_bool() ? "1" : "0";
    if (value.is_integer()) {
        const std::string& digits = value.as_integer().digits;
        const bool negative = digits.starts_with('-');
        return in_range(negative, std::string_view(digits).substr(negative ? 1 : 0));
    }
    if (value.is_string()) return expected_from_text(value.as_string());
    if (value.is_double()) {
        const double d = value.as_double();
        if (!std::isfinite(d)) return std::nullopt;
        char exact[400];  // every whole double written out in full
        std::snprintf(exact, sizeof exact, "%.0f", std::trunc(d));
        const std::string_view text(exact);
        const bool negative = text.starts_with('-');
        return in_range(negative, text.substr(negative ? 1 : 0));
    }
    return std::nullopt;
}

void check_integer(const json::Value& value) {
    json::Object message;
    message.set("cmd", "qsy");
    check(service::integer_field(message, "freq") == 0, "an absent integer field is 0");
    message.set("freq", value);
    std::optional<std::int64_t> got;
    try {
        got = service::integer_field(message, "freq");
    } catch (const service::ProtocolError&) {
    }
    const auto expected = expected_integer(value);
    if (!expected) check(!got, "an integer field refuses a value of a kind or range not allowed");
    else check(got && std::to_string(*got) == *expected, "an integer field gives the value spelled");
}

// Characters of a text as the reader leaves it (generalised UTF-8).
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) i += platform::utf8::sequence_length(text, i, true);
    return count;
}

void check_mode(const json::Value& value) {
    json::Object message;
    check(service::mode_field(message).empty(), "an absent mode is the empty text");
    message.set("mode", value);
    std::optional<std::string> field;
    try {
        field = service::mode_field(message);
    } catch (const service::ProtocolError&) {
    }

    // Only texts, integers and containers can run long: the other kinds give a few characters. A
    // text that is not UTF-8 never comes from a client; its length is not checked.
    std::optional<std::string> unbounded;
    if (value.is_string()) unbounded = value.as_string();
    if (value.is_integer()) unbounded = value.as_integer().digits;
    if (value.is_array() || value.is_object()) unbounded = json::write_wire(value);
    if (unbounded && !platform::utf8::is_valid(*unbounded, true)) return;
    const bool too_long = unbounded && characters(*unbounded) > service::MAX_MODE_CHARS;
    check(field.has_value() != too_long, "a mode fails exactly when it is longer than 32 characters");
    if (too_long) return;

    const std::string text = service::to_mode_text(value);
    check(text == *field, "the mode field converts its member");
    if (value.is_null()) check(text.empty(), "null gives the empty mode");
    if (value.is_string()) check(text == value.as_string(), "a text mode passes unchanged");
    if (value.is_bool()) check(text == (value.as_bool() ? "True" : "False"), "true and false give True and False");
    if (value.is_integer()) check(text == value.as_integer().digits, "an integer mode is its digits");
    if (value.is_double()) {
        const double d = value.as_double();
        if (std::isnan(d)) check(text == "nan", "NaN gives nan");
        else if (std::isinf(d)) check(text == (d > 0 ? "inf" : "-inf"), "infinities give inf and -inf");
        else {
            const auto again = json::parse(text);
            check(again && again->is_double() && kovrel::fuzz::same(*again, value), "a double mode reads back exactly");
        }
    }
    if (value.is_array() || value.is_object())
        check(text.starts_with(value.is_array() ? '[' : '{'), "a container mode begins with its bracket");
}

void check_value(const json::Value& value) {
    check_integer(value);
    check_mode(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input as a text field, whatever its bytes, and as JSON with its members or elements.
    check_value(json::Value(text));
    const auto value = json::parse(text);
    if (!value) return 0;
    check_value(*value);
    if (value->is_array())
        for (const auto& element : value->as_array()) check_value(element);
    if (value->is_object())
        for (const auto& member : value->as_object()) check_value(member.value);
    return 0;
}
