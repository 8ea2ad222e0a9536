#include "kovrel/desktop/selector.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "kovrel/platform/process.hpp"

namespace kovrel::desktop {
namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb BACKGROUND{0x0e, 0x15, 0x20};
constexpr Rgb FIELD{0x14, 0x1e, 0x30};
constexpr Rgb ACCENT{0x00, 0xb4, 0xd8};
constexpr Rgb ACCENT_DISABLED{0x2a, 0x3a, 0x58};

// The window's client area as the screen shows it.
class Capture {
public:
    explicit Capture(HWND window) {
        RECT client{};
        ::GetClientRect(window, &client);
        _width = client.right;
        _height = client.bottom;
        POINT origin{0, 0};
        ::ClientToScreen(window, &origin);
        _origin = origin;
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), _width, -_height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, _width, _height, screen, origin.x, origin.y, SRCCOPY);
        ::GdiFlush();
        _pixels.assign(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + _width * _height);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }

    int width() const { return _width; }
    int height() const { return _height; }
    Rgb at(int x, int y) const {
        const std::uint32_t p = _pixels[static_cast<std::size_t>(y * _width + x)];
        return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
    }
    // A point of a child control, in client coordinates.
    POINT inside(HWND control, int dx, int dy) const {
        RECT r{};
        ::GetWindowRect(control, &r);
        return {r.left - _origin.x + (dx >= 0 ? dx : (r.right - r.left) + dx),
                r.top - _origin.y + (dy >= 0 ? dy : (r.bottom - r.top) + dy)};
    }

    // Kept as a test artefact: an uncompressed 32-bit BMP.
    void save(const std::filesystem::path& file) const {
        BITMAPFILEHEADER header{};
        BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER), _width, -_height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        const auto data_size = static_cast<DWORD>(_pixels.size() * 4);
        header.bfType = 0x4D42;
        header.bfOffBits = sizeof header + sizeof info;
        header.bfSize = header.bfOffBits + data_size;
        // The screen leaves the fourth byte 0, which viewers would take for full transparency.
        std::vector<std::uint32_t> opaque(_pixels);
        for (auto& p : opaque) p |= 0xFF000000u;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        out.write(reinterpret_cast<const char*>(&info), sizeof info);
        out.write(reinterpret_cast<const char*>(opaque.data()), data_size);
    }

private:
    int _width = 0, _height = 0;
    POINT _origin{};
    std::vector<std::uint32_t> _pixels;
};

// Runs the dialog on this thread while `drive` works it from another, once the window is up.
std::optional<std::string> run_selector(const std::optional<std::string>& current_rig,
                                        const std::function<void(HWND)>& drive) {
    std::thread driver([&] {
        HWND window = nullptr;
        for (int i = 0; i < 200 && !(window = ::FindWindowW(L"KovrelSelector", nullptr)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!window) {
            ADD_FAILURE() << "the selector window did not appear";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // painted
        drive(window);
    });
    auto result = show_rig_selector(current_rig);
    driver.join();
    return result;
}

std::filesystem::path artefact(const char* name) { return platform::own_executable().parent_path() / name; }

// The screen's scale as the test expects it (at_dpi.sh sets it), 96 when not told.
UINT expected_dpi() {
    const char* text = std::getenv("KOVREL_EXPECT_DPI");
    return text && *text ? static_cast<UINT>(std::atoi(text)) : USER_DEFAULT_SCREEN_DPI;
}

TEST(SelectorWindow, OpensOnTheConfiguredRigWithTheDesignsColours) {
    auto result = run_selector(std::string("FTDX101D"), [](HWND window) {
        const UINT dpi = ::GetDpiForWindow(window);
        EXPECT_EQ(dpi, expected_dpi());
        auto px = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); };
        const Capture shot(window);
        shot.save(artefact(dpi == USER_DEFAULT_SCREEN_DPI ? "selector_win.bmp" : "selector_win_scaled.bmp"));
        EXPECT_EQ(shot.width(), px(SELECTOR_WIDTH));
        EXPECT_EQ(shot.height(), px(SELECTOR_HEIGHT));
        for (auto [x, y] : {std::pair{2, 2}, {px(SELECTOR_WIDTH) - 3, px(SELECTOR_HEIGHT) - 3}, {px(10), px(200)}})
            EXPECT_EQ(shot.at(x, y), BACKGROUND) << x << "," << y;
        // The margins scale: the tree's field starts 20 px (scaled) from the left edge.
        EXPECT_EQ(shot.at(px(20) - 2, px(200)), BACKGROUND);
        EXPECT_EQ(shot.at(px(20) + 4, px(200)), FIELD);

        HWND tree = ::FindWindowExW(window, nullptr, WC_TREEVIEWW, nullptr);
        HWND ok = ::GetDlgItem(window, IDOK);
        ASSERT_TRUE(tree && ok);
        // The last model, scrolled into view and selected: its row in the accent colour.
        RECT row{};
        HTREEITEM selected = TreeView_GetSelection(tree);
        ASSERT_TRUE(selected);
        ASSERT_TRUE(TreeView_GetItemRect(tree, selected, &row, TRUE));
        POINT at = shot.inside(tree, row.right - 2, (row.top + row.bottom) / 2);
        EXPECT_EQ(shot.at(at.x, at.y), ACCENT);
        // A row that is not selected, right of its text: the field colour.
        RECT first{};
        TreeView_GetItemRect(tree, TreeView_GetFirstVisible(tree), &first, FALSE);
        at = shot.inside(tree, first.right - 30, (first.top + first.bottom) / 2);
        EXPECT_EQ(shot.at(at.x, at.y), FIELD);
        // "✓  Valider" enabled, in the accent colour.
        at = shot.inside(ok, 3, 3);
        EXPECT_EQ(shot.at(at.x, at.y), ACCENT);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    });
    // The close box cancels, whatever was selected.
    EXPECT_EQ(result, std::nullopt);
}

TEST(SelectorWindow, WithoutAChoiceValiderIsDisabledUntilAModelIsSelected) {
    auto result = run_selector(std::nullopt, [](HWND window) {
        HWND tree = ::FindWindowExW(window, nullptr, WC_TREEVIEWW, nullptr);
        HWND ok = ::GetDlgItem(window, IDOK);
        ASSERT_TRUE(tree && ok);
        const Capture shot(window);
        shot.save(artefact("selector_win_empty.bmp"));
        EXPECT_EQ(shot.at(2, 2), BACKGROUND);
        // The list starts at the top: the first maker row is visible.
        EXPECT_EQ(TreeView_GetFirstVisible(tree), TreeView_GetRoot(tree));
        POINT at = shot.inside(ok, 3, 3);
        EXPECT_EQ(shot.at(at.x, at.y), ACCENT_DISABLED);
        EXPECT_FALSE(::IsWindowEnabled(ok));

        // A maker row keeps it disabled; its first model enables it, and the button confirms.
        HTREEITEM maker = TreeView_GetRoot(tree);
        TreeView_SelectItem(tree, maker);
        EXPECT_FALSE(::IsWindowEnabled(ok));
        TreeView_SelectItem(tree, TreeView_GetChild(tree, maker));
        EXPECT_TRUE(::IsWindowEnabled(ok));
        // The button's command, as a click sends it (Wine's BM_CLICK needs the pointer over the button).
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    });
    EXPECT_EQ(result, std::optional<std::string>("Elecraft K3"));
}

}  // namespace
}  // namespace kovrel::desktop
