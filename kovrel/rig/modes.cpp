#include "kovrel/rig/modes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kovrel/platform/unicode.hpp"

namespace kovrel::rig {
namespace {

constexpr std::int64_t LSB_VALUE = 128;
constexpr std::int64_t USB_VALUE = 256;

// The tune rule also reads the "unknown" spellings as SSB; the split rule does not.
constexpr std::array<std::string_view, 6> QSY_MEANS_SSB{"", "NONE", "NULL", "?", "UNKN", "UNK"};
constexpr std::array<std::string_view, 5> SPLIT_MEANS_SSB{"", "NONE", "NULL", "?", "SSB"};

std::string normalise(std::string_view mode_str) {
    return platform::to_upper(platform::strip_white_space(mode_str));
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::optional<std::string> cat_of(std::int64_t rig_mode) {
    const auto row = std::find_if(RM_TO_CAT.begin(), RM_TO_CAT.end(),
                                  [&](const auto& r) { return r.rig_mode == rig_mode; });
    if (row == RM_TO_CAT.end()) return std::nullopt;
    return std::string(row->cat);
}

ResolvedMode ssb_by_frequency(std::int64_t freq_hz) {
    const std::int64_t value = resolve_ssb_mode(freq_hz);
    return {value == LSB_VALUE ? "LSB" : "USB", value, cat_of(value)};
}

// The steps both rules share for a text that is not read as SSB.
ResolvedMode by_table(std::string mode) {
    const auto row = std::find_if(MODE_TO_RIG.begin(), MODE_TO_RIG.end(),
                                  [&](const auto& r) { return r.mode == mode; });
    if (row == MODE_TO_RIG.end() || !row->rig_mode) return {std::move(mode), std::nullopt, std::nullopt};
    return {std::move(mode), row->rig_mode, cat_of(*row->rig_mode)};
}

}  // namespace

std::string hex_rig_mode(std::int64_t value) {
    // fmt pads after the sign, so a negative value keeps eight places for sign and digits.
    return fmt::format("0x{:08X}", value);
}

std::int64_t resolve_ssb_mode(std::int64_t freq_hz) {
    for (const auto& band : LSB_BANDS_HZ)
        if (band.lowest_hz <= freq_hz && freq_hz <= band.highest_hz) return LSB_VALUE;
    return USB_VALUE;
}

std::string resolve_ssb_mode_str(std::int64_t freq_hz) {
    return resolve_ssb_mode(freq_hz) == LSB_VALUE ? "LSB" : "USB";
}

std::string _mode_bits_to_str(std::int64_t rig_mode, std::int64_t freq_hz) {
    // Higher bits carry nothing we decode; two's complement keeps this right for negatives.
    const auto low = static_cast<std::uint64_t>(rig_mode) & 0xFFFFu;
    if (low == 0) return resolve_ssb_mode_str(freq_hz);
    for (const auto& row : MODE_BITS) {
        if ((low & static_cast<std::uint64_t>(row.bit)) == 0) continue;
        if (row.bit == 1) return resolve_ssb_mode_str(freq_hz);
        return std::string(row.mode);
    }
    return hex_rig_mode(rig_mode);
}

ResolvedMode resolve_qsy_mode(std::string_view mode_str, std::int64_t freq_hz) {
    std::string mode = normalise(mode_str);
    if (is_one_of(QSY_MEANS_SSB, mode) || mode == "SSB") return ssb_by_frequency(freq_hz);
    return by_table(std::move(mode));
}

ResolvedMode resolve_split_mode(std::string_view mode_str, std::int64_t freq_a) {
    std::string mode = normalise(mode_str);
    if (is_one_of(SPLIT_MEANS_SSB, mode)) return ssb_by_frequency(freq_a);
    return by_table(std::move(mode));
}

}  // namespace kovrel::rig
