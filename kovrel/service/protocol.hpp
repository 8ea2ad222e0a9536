#pragma once

// The client protocol without sockets: reading a message, converting command fields, and the exact
// texts of the replies.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kovrel/base/json.hpp"

namespace kovrel::service {

// A message whose handling fails: the connection is ended with close code 1008.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON value of one client message; empty when it is not JSON (such a message is dropped).
// Throws ProtocolError when a binary message's bytes do not decode.
std::optional<json::Value> read_message(std::span<const unsigned char> bytes, bool binary);

// An integer field ("freq", "freqA", "freqB"): 0 when absent. Throws ProtocolError when the value
// does not convert or lies outside the 64-bit signed range.
std::int64_t integer_field(const json::Object& message, std::string_view name);
std::int64_t to_integer(const json::Value& value);

// The longest mode text, in characters: every mode name is far shorter, and the text goes into log
// lines and into every client's status.
inline constexpr std::size_t MAX_MODE_CHARS = 32;

// The "mode" field as the text handed to the controller: empty when absent or null. Throws
// ProtocolError when the text is longer than MAX_MODE_CHARS characters.
std::string mode_field(const json::Object& message);
std::string to_mode_text(const json::Value& value);

// The status record with "type": "status" as its last member.
json::Object status_message(json::Object status);

// {"type": "<type>", "ok": true|false}
std::string result_message(std::string_view type, bool ok);

inline constexpr std::string_view PONG = R"({"type": "pong"})";

}  // namespace kovrel::service
