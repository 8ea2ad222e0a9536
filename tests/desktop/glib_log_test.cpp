/*
 * Checks that forward_glib_log sends GLib warnings to the log as [WARNING] and criticals as
 * [ERROR], with domain and formatted text. Messages and debug output are dropped, and a repeated
 * call adds no duplicate lines.
 */
#include "kovrel/desktop/glib_log.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace kovrel::desktop {
namespace {

TEST(GlibLog, WarningsAndAboveReachTheLog) {
    testing::LogCapture capture;
    forward_glib_log();
    forward_glib_log();  // a second call changes nothing
    g_log("Gtk", G_LOG_LEVEL_WARNING, "theme parsing %s", "failed");
    g_log("Gdk", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "chatter");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "chatter");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[WARNING] Gtk: theme parsing failed", "[ERROR] Gdk: assertion failed"}));
}

}  // namespace
}  // namespace kovrel::desktop
