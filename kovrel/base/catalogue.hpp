/*
 * Fixed list of supported rig models grouped by maker, flattened once at compile time into
 * all_rigs, which is_catalogue_rig scans by exact name.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace kovrel {

struct RigGroup {
    std::string_view maker;
    std::span<const std::string_view> models;
};

namespace detail {
// Each array's declared size must equal its count of names; a shorter list is padded with empty
// views, which then become catalogue entries.
inline constexpr std::array<std::string_view, 4> ELECRAFT = {"Elecraft K3", "Elecraft K4", "Elecraft KX2",
                                                             "Elecraft KX3"};
inline constexpr std::array<std::string_view, 6> ICOM = {"IC-7300", "IC-7410", "IC-7600",
                                                         "IC-7800", "IC-7850", "IC-9700"};
inline constexpr std::array<std::string_view, 6> KENWOOD = {"Kenwood (g\u00e9n\u00e9rique)", "TS-480", "TS-590",
                                                            "TS-690", "TS-870", "TS-930"};
inline constexpr std::array<std::string_view, 9> YAESU = {"FT-891",    "FT-991",      "FT-2000",
                                                          "FTDX-1200", "FTDX-3000",   "FTDX-5000MP",
                                                          "FTDX-9000", "FTDX10",      "FTDX101D"};
}  // namespace detail

inline constexpr std::array<RigGroup, 4> RIG_GROUPS = {{
    {"Elecraft", detail::ELECRAFT},
    {"Icom", detail::ICOM},
    {"Kenwood", detail::KENWOOD},
    {"Yaesu", detail::YAESU},
}};

// The catalogue flattened, makers in order and each maker's models in order.
inline constexpr std::array<std::string_view, 25> all_rigs = [] {
    // 25 is 4 + 6 + 6 + 9, the group sizes summed; a group that grows needs this count and the one
    // in the declaration raised with it.
    std::array<std::string_view, 25> out{};
    std::size_t i = 0;
    for (const auto& group : RIG_GROUPS)
        for (auto model : group.models) out[i++] = model;
    return out;
}();

// Exact match only: same characters, same case, no trimming.
constexpr bool is_catalogue_rig(std::string_view name) {
    // A linear scan over the 25 names; being constexpr, it also works in constant expressions.
    for (auto rig : all_rigs)
        if (rig == name) return true;
    return false;
}

}  // namespace kovrel
