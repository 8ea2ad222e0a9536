#pragma once

// The mode vocabulary: the rig's mode bits, the texts that clients send, and the rules that turn one
// into the other for a tune, a split and a status read. Pure functions over constant tables.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovrel::rig {

// A mode as the tune and split operations resolve it.
struct ResolvedMode {
    std::string mode;                     // upper-case mode text
    std::optional<std::int64_t> rig_mode;  // rig mode value, when the text has one
    std::optional<std::string> cat;        // CAT text, when the value has one
    friend bool operator==(const ResolvedMode&, const ResolvedMode&) = default;
};

struct ModeBit {
    std::int64_t bit;
    std::string_view mode;
};
struct Band {
    std::int64_t lowest_hz;
    std::int64_t highest_hz;
};
struct ModeValue {
    std::string_view mode;
    std::optional<std::int64_t> rig_mode;
};
struct ModeCat {
    std::int64_t rig_mode;
    std::string_view cat;
};

// Tried in this order when decoding: the lowest set bit wins.
inline constexpr std::array<ModeBit, 13> MODE_BITS{{
    {1, "SSB"}, {2, "CW"}, {4, "RTTY"}, {8, "AM"}, {16, "FM"}, {32, "DIGI"}, {64, "PKT"},
    {128, "LSB"}, {256, "USB"}, {512, "CW-R"}, {1024, "RTTY-R"}, {2048, "DIG-L"}, {4096, "DIG-U"},
}};
// Where "SSB" means lower sideband; both bounds included.
inline constexpr std::array<Band, 3> LSB_BANDS_HZ{{
    {1800000, 2000000}, {3500000, 4000000}, {7000000, 7300000},
}};
inline constexpr std::array<ModeValue, 25> MODE_TO_RIG{{
    {"USB", 256},     {"LSB", 128},    {"CW-U", 2},       {"CW-L", 512},   {"CW", 2},
    {"CW-R", 512},    {"AM", 8},       {"FM", 16},        {"DATA-L", 2048}, {"DATA-U", 4096},
    {"DIG-L", 2048},  {"DIG-U", 4096}, {"RTTY", 4},       {"RTTY-R", 1024}, {"FT8", 256},
    {"FT4", 256},     {"FT2", 256},    {"JS8", 256},      {"WSPR", 256},   {"PSK31", 256},
    {"PSK63", 256},   {"PSK", 256},    {"DIGI", 256},     {"DIGITAL", 256}, {"SSB", std::nullopt},
}};
inline constexpr std::array<ModeCat, 9> RM_TO_CAT{{
    {128, "MD01;"}, {256, "MD02;"}, {2, "MD03;"}, {16, "MD04;"}, {8, "MD05;"},
    {512, "MD07;"}, {2048, "MD08;"}, {4096, "MD0C;"}, {4, "MD08;"},
}};

std::int64_t resolve_ssb_mode(std::int64_t freq_hz);
std::string resolve_ssb_mode_str(std::int64_t freq_hz);
// The mode text of a rig mode value read together with VFO A at `freq_hz`.
std::string _mode_bits_to_str(std::int64_t rig_mode, std::int64_t freq_hz);
ResolvedMode resolve_qsy_mode(std::string_view mode_str, std::int64_t freq_hz);
ResolvedMode resolve_split_mode(std::string_view mode_str, std::int64_t freq_a);

// A rig mode value as log lines and undecodable modes show it: "0x" and at least eight upper-case
// hex digits, a minus sign (counted in the eight places) for negative values.
std::string hex_rig_mode(std::int64_t value);

}  // namespace kovrel::rig
