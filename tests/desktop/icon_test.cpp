/*
 * Tests the generated application icon. make_icon's 64-px raster is probed pixel by pixel: dark
 * background, cyan ring, needle and arrowhead. draw_icon's scaled pictures must keep the shapes
 * with blended edges and reject size 0. encode_ico's ICO layout is checked byte by byte. icon_svg
 * must describe the same geometry.
 */
#include "kovrel/desktop/icon.hpp"

#include <gtest/gtest.h>

namespace kovrel::desktop {
namespace {

TEST(MakeIcon, KeyPixels) {
    const auto icon = make_icon();
    // Three bytes per pixel, RGB with no alpha: 64 * 64 * 3 = 12288.
    ASSERT_EQ(icon.rgb.size(), 64u * 64u * 3u);
    const std::array<std::uint8_t, 3> dark{0x0e, 0x15, 0x20}, cyan{0x00, 0xd4, 0xff};
    struct Case {
        int x, y;
        bool is_cyan;
        const char* what;
    };
    // These cases fit the SVG ring: centre 32.5, radius 23, stroke 3, so cyan spans 21.5 to 24.5
    // from the centre. Pixel 8 has its centre at 8.5, distance 24, so it is cyan. Pixel 7 is at
    // 25, outside. Pixel 11 is at 21, inside the ring. The needle rectangle covers columns 31 to
    // 33 and rows 12 to 32.
    const Case cases[] = {
        {0, 0, false, "corner"},           {63, 0, false, "corner"},
        {0, 63, false, "corner"},          {63, 63, false, "corner"},
        {7, 32, false, "outside the ring"}, {8, 32, true, "ring, left edge"},
        {10, 32, true, "ring, 3 px wide"}, {11, 32, false, "inside the ring"},
        {56, 32, true, "ring, right edge"}, {57, 32, false, "outside the ring"},
        {32, 56, true, "ring, bottom"},    {32, 54, true, "ring, bottom inner"},
        {32, 53, false, "inside, below the centre"}, {32, 40, false, "inside, below the centre"},
        {20, 32, false, "inside the ring"}, {44, 44, false, "inside the ring"},
        {32, 32, true, "needle at the centre"}, {31, 24, true, "needle"},
        {33, 24, true, "needle"},          {30, 24, false, "beside the needle"},
        {34, 24, false, "beside the needle"}, {32, 33, false, "below the needle"},
        {32, 8, true, "arrow tip"},        {29, 14, true, "arrowhead edge"},
        {28, 14, false, "beside the arrowhead"},
        {28, 16, true, "arrow corner"},    {36, 16, true, "arrow corner"},
        {27, 16, false, "beside the arrow"}, {37, 16, false, "beside the arrow"},
        {30, 12, true, "inside the arrowhead"},
    };
    for (const auto& c : cases) EXPECT_EQ(icon.at(c.x, c.y), c.is_cyan ? cyan : dark) << c.what << " (" << c.x << ", " << c.y << ")";
}

TEST(DrawIcon, ScaledPicturesKeepTheShapesAndSmoothTheirEdges) {
    const std::array<std::uint8_t, 3> dark{0x0e, 0x15, 0x20}, cyan{0x00, 0xd4, 0xff};
    // These points fit the 64-px geometry scaled by 4. The centre is 130 and the ring spans 86 to
    // 98 from it, so x 38 is on the ring and x 60 is inside. The centre of pixel (60, 60) lies
    // about 98.3 from the centre, right at the outer edge.
    const auto big = draw_icon(256);
    ASSERT_EQ(big.rgb.size(), 256u * 256u * 3u);
    EXPECT_EQ(big.at(0, 0), dark);
    EXPECT_EQ(big.at(38, 130), cyan) << "ring, left";
    EXPECT_EQ(big.at(60, 130), dark) << "inside the ring";
    EXPECT_EQ(big.at(130, 100), cyan) << "needle";
    EXPECT_EQ(big.at(130, 140), dark) << "below the needle";
    // The ring's outer edge crosses pixel (60, 60) diagonally: a blend, neither colour.
    const auto edge = big.at(60, 60);
    EXPECT_NE(edge, dark);
    EXPECT_NE(edge, cyan);

    const auto small = draw_icon(16);
    EXPECT_EQ(small.at(0, 0), dark);
    // Blue is 0x20 in the dark colour and 0xff in cyan, so a value above 0x80 means mostly cyan.
    EXPECT_GT(small.at(2, 8)[2], 0x80) << "the ring still shows at 16 px";
    // A zero-size picture is rejected with std::invalid_argument.
    EXPECT_THROW(draw_icon(0), std::invalid_argument);
}

TEST(EncodeIco, DirectoryPointsAtEachImage) {
    const std::vector<IconPicture> pictures = {draw_icon(16), draw_icon(48), draw_icon(256)};
    const std::string ico = encode_ico(pictures);
    // ICO fields are little-endian, so bytes are assembled low byte first.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<std::uint8_t>(ico[at]) | static_cast<std::uint8_t>(ico[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    ASSERT_GE(ico.size(), 6u + 3 * 16);
    // The ICONDIR header: reserved 0, type 1 for an icon, then the image count.
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u);
    EXPECT_EQ(u16(4), 3u);
    // Images follow the 6-byte header and one 16-byte entry per image: 6 + 48 = 54.
    std::size_t expected_offset = 6 + 3 * 16;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::size_t entry = 6 + 16 * i;
        // Width is one byte, so 0 stands for 256.
        const unsigned side = static_cast<std::uint8_t>(ico[entry]);
        EXPECT_EQ(side == 0 ? 256 : static_cast<int>(side), pictures[i].size);
        // Each entry's offset must equal the previous offset plus its byte count, so the images
        // lie back to back in order.
        const std::size_t bytes = u32(entry + 8), offset = u32(entry + 12);
        EXPECT_EQ(offset, expected_offset);
        expected_offset += bytes;
        if (pictures[i].size == 256) {
            // The 256-px image is stored as PNG. The smaller ones are stored as BMP data whose
            // header height is doubled to cover the colour image plus the AND mask.
            EXPECT_EQ(ico.substr(offset, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        } else {
            EXPECT_EQ(u32(offset), 40u) << "BITMAPINFOHEADER";
            EXPECT_EQ(u32(offset + 8), 2u * static_cast<unsigned>(pictures[i].size)) << "colour and mask";
            // The bottom-left pixel comes first, in BGRA order, opaque.
            EXPECT_EQ(ico.substr(offset + 40, 4), std::string("\x20\x15\x0e\xff", 4));
        }
    }
    // The last image ends the file, with no trailing bytes.
    EXPECT_EQ(expected_offset, ico.size());
}

TEST(IconSvg, DrawsTheSameShapes) {
    // Each fragment must appear verbatim, tying the SVG to the raster geometry tested above.
    const std::string svg = icon_svg();
    for (const char* part : {"viewBox=\"0 0 64 64\"", "fill=\"#0e1520\"", "<circle cx=\"32.5\" cy=\"32.5\" r=\"23\"",
                             "stroke-width=\"3\"", "<rect x=\"31\" y=\"12\" width=\"3\" height=\"21\"",
                             "points=\"32.5,8 28,17 37,17\""})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace kovrel::desktop
