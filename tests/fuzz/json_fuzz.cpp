// The JSON reader and both writers: nothing may crash, and whatever is read writes back as text that
// reads again to the same value, in either layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kovrel/base/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
using kovrel::fuzz::same;
namespace json = kovrel::json;

// A high surrogate right before a low one, each kept alone (an escape next to a raw encoded one, or
// two raw ones from a binary message): written as two escapes, they read back as one character.
bool split_pair_in(std::string_view text) {
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        if (at(0) == 0xED && at(1) >= 0xA0 && at(1) <= 0xAF && at(3) == 0xED && at(4) >= 0xB0 && at(4) <= 0xBF)
            return true;
    }
    return false;
}

bool has_split_pair(const json::Value& value) {
    if (value.is_string()) return split_pair_in(value.as_string());
    if (value.is_array())
        for (const auto& element : value.as_array())
            if (has_split_pair(element)) return true;
    if (value.is_object())
        for (const auto& member : value.as_object())
            if (split_pair_in(member.name) || has_split_pair(member.value)) return true;
    return false;
}

void check_written(const json::Value& value) {
    // Otherwise the text read back holds the joined character: the same text, not the same value.
    const bool exact = !has_split_pair(value);
    const std::string wire = json::write_wire(value);
    check(kovrel::fuzz::one_ascii_line(wire), "wire text is pure ASCII on one line");
    const auto wire_again = json::parse(wire);
    check(wire_again && (!exact || same(*wire_again, value)), "wire text reads back as the same value");
    check(json::write_wire(*wire_again) == wire, "wire text is stable");

    for (const std::string_view eol : {"\n", "\r\n"}) {
        const std::string config = json::write_config(value, eol);
        const auto config_again = json::parse(config);
        check(config_again && (!exact || same(*config_again, value)), "configuration text reads back as the same value");
        check(json::write_config(*config_again, eol) == config, "configuration text is stable");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = json::parse(text);
    if (!value) return 0;
    check_written(*value);

    // White space around a value changes nothing; anything after it makes the text not JSON.
    const std::string padded = " \t\r\n" + std::string(text) + "\n\t ";
    const auto padded_value = json::parse(padded);
    check(padded_value && same(*padded_value, *value), "white space around the value is ignored");
    check(!json::parse(std::string(text) + " 0"), "a second value after the first is not JSON");
    return 0;
}
