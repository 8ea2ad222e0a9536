#pragma once

// The program's picture: a cyan ring on a dark square with a needle from the centre pointing up.
// Drawn here without any platform library, so that the tray, the Windows application icon and the
// desktop's icon theme all show the same pixels. Used by the tray and by the build's icon generator.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kovrel::desktop {

struct IconPicture {
    static constexpr int SIZE = 64;  // the grid the picture is designed on
    int size = SIZE;
    std::vector<std::uint8_t> rgb;  // size × size pixels, rows top to bottom

    explicit IconPicture(int size_px = SIZE) : size(size_px), rgb(static_cast<std::size_t>(size_px * size_px * 3)) {}

    std::array<std::uint8_t, 3> at(int x, int y) const {
        const auto i = static_cast<std::size_t>((y * size + x) * 3);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The 64 × 64 picture, with hard pixel edges.
IconPicture make_icon();

// The picture at `size` × `size` pixels (at least 1). At 64 it is make_icon(); at any other size each
// pixel takes the colour of the share of its area that the shapes cover.
IconPicture draw_icon(int size);

// The same shapes as an SVG document, on the 64-unit grid.
std::string icon_svg();

// The picture as a PNG file's bytes.
std::string encode_png(const IconPicture& picture);

// An .ico file's bytes holding each picture (sizes up to 256), fully opaque; 256 is stored as PNG.
std::string encode_ico(const std::vector<IconPicture>& pictures);

// The 64 × 64 picture as a PNG file, for trays that read their icon from a file. Throws
// std::runtime_error when the file cannot be written.
void write_icon_png(const std::filesystem::path& file);

}  // namespace kovrel::desktop
