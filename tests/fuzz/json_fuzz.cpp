// libFuzzer target for the JSON codec: nothing may crash, and whatever is read writes back as text
// that reads again to the same text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kovrel/app/json.hpp"

namespace {

void check_round_trip(const kovrel::json::Value& value) {
    const std::string wire = kovrel::json::write_wire(value);
    const auto wire_again = kovrel::json::parse(wire);
    if (!wire_again || kovrel::json::write_wire(*wire_again) != wire) __builtin_trap();
    const std::string config = kovrel::json::write_config(value, "\r\n");
    const auto config_again = kovrel::json::parse(config);
    if (!config_again || kovrel::json::write_config(*config_again, "\r\n") != config) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto value = kovrel::json::parse(text)) check_round_trip(*value);
    if (const auto decoded = kovrel::json::decode_binary(std::span(data, size))) {
        if (const auto value = kovrel::json::parse(*decoded)) check_round_trip(*value);
    }
    return 0;
}
