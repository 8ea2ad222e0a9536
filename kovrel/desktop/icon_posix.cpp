/*
 * Draws the same icon with cairo on a 64 × 64 surface without antialiasing, then either copies its
 * pixels into an IconPicture or lets cairo write the PNG. Both paths go through draw(), which
 * hands the surface it made to its caller.
 */
#if defined(_WIN32)
#error "The cairo icon is not built for Windows"
#endif

#include <cairo.h>

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "kovrel/desktop/icon.hpp"

namespace kovrel::desktop {
namespace {

// These deleters let unique_ptr release cairo objects; the context is destroyed at the end of
// draw() while the returned surface lives on.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

void set_colour(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// Pixel (x, y) is the unit square from (x, y) to (x + 1, y + 1); without smoothing cairo fills the
// pixels whose centres are covered.
Surface draw() {
    constexpr unsigned BACKGROUND = 0x0e1520;
    constexpr unsigned CYAN = 0x00d4ff;
    // RGB24 keeps each pixel in a native-endian 32-bit word, 0xXXRRGGBB, with the top byte unused.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, IconPicture::SIZE, IconPicture::SIZE));
    std::unique_ptr<cairo_t, ContextDeleter> owner(cairo_create(surface.get()));
    cairo_t* cr = owner.get();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

    set_colour(cr, BACKGROUND);
    cairo_paint(cr);

    // The ring inscribed in the box of pixels 8..56, 3 pixels wide inside it.
    set_colour(cr, CYAN);
    cairo_set_line_width(cr, 3);
    // A line of width 3 centred on radius 23 covers 21.5 to 24.5, pixels 8 to 56 across.
    cairo_arc(cr, 32.5, 32.5, 24.5 - 1.5, 0, 2 * 3.14159265358979323846);
    cairo_stroke(cr);

    // The needle: pixels 31..33 wide, rows 12..32.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // The line width is still 3 from the ring. Centred on x = 32.5 it spans 31 to 34, and the butt
    // cap stops it at y 12 and 33.
    cairo_move_to(cr, 32.5, 12);
    cairo_line_to(cr, 32.5, 33);
    cairo_stroke(cr);

    // The arrowhead with corners on pixels (32, 8), (28, 16) and (36, 16), those pixels included.
    cairo_move_to(cr, 32.5, 8);
    cairo_line_to(cr, 28, 17);
    cairo_line_to(cr, 37, 17);
    cairo_close_path(cr);
    cairo_fill(cr);

    // cairo keeps the first error in the context, so one check after all the drawing covers every
    // call.
    if (auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(fmt::format("icon: {}", cairo_status_to_string(status)));
    // Flushing finishes any pending drawing before the data is read directly.
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace

IconPicture make_icon() {
    Surface surface = draw();
    IconPicture picture;
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < IconPicture::SIZE; ++y) {
        // Rows are stride bytes apart, which may exceed 64 × 4, so each row's start is found from
        // stride.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < IconPicture::SIZE; ++x) {
            const auto i = static_cast<std::size_t>((y * IconPicture::SIZE + x) * 3);
            picture.rgb[i] = static_cast<std::uint8_t>(row[x] >> 16);
            picture.rgb[i + 1] = static_cast<std::uint8_t>(row[x] >> 8);
            picture.rgb[i + 2] = static_cast<std::uint8_t>(row[x]);
        }
    }
    return picture;
}

void write_icon_png(const std::filesystem::path& file) {
    Surface surface = draw();
    if (auto status = cairo_surface_write_to_png(surface.get(), file.c_str()); status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(fmt::format("icon {}: {}", file.string(), cairo_status_to_string(status)));
}

}  // namespace kovrel::desktop
