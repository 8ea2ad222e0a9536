#include "kovrel/desktop/icon.hpp"

#include <gtest/gtest.h>

namespace kovrel::desktop {
namespace {

TEST(MakeIcon, KeyPixels) {
    const auto icon = make_icon();
    ASSERT_EQ(icon.rgb.size(), 64u * 64u * 3u);
    const std::array<std::uint8_t, 3> dark{0x0e, 0x15, 0x20}, cyan{0x00, 0xd4, 0xff};
    struct Case {
        int x, y;
        bool is_cyan;
        const char* what;
    };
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

}  // namespace
}  // namespace kovrel::desktop
