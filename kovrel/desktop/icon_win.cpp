/*
 * Draws the same icon with GDI into a 64 × 64 top-down 32-bit DIB section and copies its pixels
 * into an IconPicture. GdiObject frees its handles in reverse order of creation. The old bitmap,
 * pen and brush are selected back before return, so nothing is deleted while still selected into
 * the DC.
 */
#if !defined(_WIN32)
#error "The GDI icon is Windows only"
#endif

#include <windows.h>

#include <stdexcept>

#include "kovrel/desktop/icon.hpp"

namespace kovrel::desktop {
namespace {

constexpr COLORREF BACKGROUND = RGB(0x0e, 0x15, 0x20);
constexpr COLORREF CYAN = RGB(0x00, 0xd4, 0xff);

// Owns a GDI handle and frees it with Delete; a null handle throws at once, so later code needs no
// check.
template <typename T, auto Delete>
struct GdiObject {
    T handle;
    explicit GdiObject(T h) : handle(h) {
        if (!h) throw std::runtime_error("icon: GDI object cannot be made");
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    ~GdiObject() { Delete(handle); }
};

}  // namespace

IconPicture make_icon() {
    constexpr int N = IconPicture::SIZE;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = N;
    info.bmiHeader.biHeight = -N;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject<HDC, ::DeleteDC> dc(::CreateCompatibleDC(nullptr));
    GdiObject<HBITMAP, ::DeleteObject> bitmap(::CreateDIBSection(dc.handle, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    HGDIOBJ old_bitmap = ::SelectObject(dc.handle, bitmap.handle);

    GdiObject<HBRUSH, ::DeleteObject> background(::CreateSolidBrush(BACKGROUND));
    GdiObject<HBRUSH, ::DeleteObject> cyan(::CreateSolidBrush(CYAN));
    const RECT all{0, 0, N, N};
    ::FillRect(dc.handle, &all, background.handle);

    // The ring: 3 pixels wide inside the box of pixels 8..56 (GDI's right and bottom edges are
    // exclusive); the inside is left as it is.
    GdiObject<HPEN, ::DeleteObject> ring_pen(::CreatePen(PS_INSIDEFRAME, 3, CYAN));
    HGDIOBJ old_pen = ::SelectObject(dc.handle, ring_pen.handle);
    HGDIOBJ old_brush = ::SelectObject(dc.handle, ::GetStockObject(NULL_BRUSH));
    ::Ellipse(dc.handle, 8, 8, 57, 57);

    // The needle: columns 31..33, rows 12..32.
    const RECT needle{31, 12, 34, 33};
    ::FillRect(dc.handle, &needle, cyan.handle);

    // The arrowhead, its outline included, so that its three corner pixels are cyan.
    GdiObject<HPEN, ::DeleteObject> edge_pen(::CreatePen(PS_SOLID, 1, CYAN));
    ::SelectObject(dc.handle, edge_pen.handle);
    ::SelectObject(dc.handle, cyan.handle);
    // Integer corners name the pixels themselves, unlike the sampled drawing's corners such as
    // (32.5, 8).
    const POINT arrow[] = {{32, 8}, {28, 16}, {36, 16}};
    ::Polygon(dc.handle, arrow, 3);
    ::GdiFlush();

    IconPicture picture;
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < N * N; ++i) {
        // Each 32-bit word is 0x00RRGGBB, stored in memory as the bytes B, G, R and one unused
        // byte.
        const std::uint32_t bgrx = pixels[i];
        picture.rgb[static_cast<std::size_t>(i) * 3] = static_cast<std::uint8_t>(bgrx >> 16);
        picture.rgb[static_cast<std::size_t>(i) * 3 + 1] = static_cast<std::uint8_t>(bgrx >> 8);
        picture.rgb[static_cast<std::size_t>(i) * 3 + 2] = static_cast<std::uint8_t>(bgrx);
    }
    ::SelectObject(dc.handle, old_brush);
    ::SelectObject(dc.handle, old_pen);
    ::SelectObject(dc.handle, old_bitmap);
    return picture;
}

}  // namespace kovrel::desktop
