#include "kovrel/desktop/tray.hpp"

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kovrel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under X (no tray host there): the tray thread starts, writes its icon where the indicator reads
// it, and neither ends the process nor blocks its caller.
TEST(TrayIcon, RunsOnItsThreadAndWritesTheIconFile) {
    ASSERT_TRUE(HAS_TRAY) << "needs a display and the appindicator library";
    const fs::path runtime = fs::temp_directory_path() / fmt::format("kovrel-run-{}", ::getpid());
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::thread([] { run_tray_icon("IC-7300"); }).detach();

    const fs::path png = runtime / "kovrel" / "kovrel.png";
    for (int i = 0; i < 100 && !fs::exists(png); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 64);
    EXPECT_EQ(cairo_image_surface_get_height(image), 64);
    cairo_surface_destroy(image);
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace kovrel::desktop
