// The JSON reader and both writers: nothing may crash, and whatever is read writes back as text that
// reads again to the same value, in either layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kovrel/app/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
using kovrel::fuzz::same;
namespace json = kovrel::json;

void check_written(const json::Value& value) {
    const std::string wire = json::write_wire(value);
    check(kovrel::fuzz::one_ascii_line(wire), "wire text is pure ASCII on one line");
    const auto wire_again = json::parse(wire);
    check(wire_again && same(*wire_again, value), "wire text reads back as the same value");
    check(json::write_wire(*wire_again) == wire, "wire text is stable");

    for (const std::string_view eol : {"\n", "\r\n"}) {
        const auto config_again = json::parse(json::write_config(value, eol));
        check(config_again && same(*config_again, value), "configuration text reads back as the same value");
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
