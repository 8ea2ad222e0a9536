#pragma once

// The tray icon's picture, drawn with the platform's drawing library: a cyan ring on a dark square
// with a needle from the centre pointing up.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kovrel::desktop {

struct IconPicture {
    static constexpr int SIZE = 64;
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(SIZE * SIZE * 3);  // rows top to bottom

    std::array<std::uint8_t, 3> at(int x, int y) const {
        const auto i = static_cast<std::size_t>((y * SIZE + x) * 3);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The 64 × 64 RGB picture. Throws std::runtime_error when it cannot be drawn.
IconPicture make_icon();

// The same picture as a PNG file, for trays that read their icon from a file.
void write_icon_png(const std::filesystem::path& file);

}  // namespace kovrel::desktop
