/*
 * Installs a GLib structured log writer that turns GLib's warning, critical and error records into
 * Kovrel log lines of the form "domain: message".
 */
#if defined(_WIN32)
#error "GLib's log is not built for Windows"
#endif

#include "kovrel/desktop/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"

namespace kovrel::desktop {
namespace {

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    // Lower levels are reported as handled, so GLib prints nothing for them.
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) return G_LOG_WRITER_HANDLED;
    std::string_view domain = "GLib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        // A negative length marks a nul-terminated string; fields with an explicit length are read
        // only for the two keys used.
        if (fields[i].length >= 0 && key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        if (!text) continue;
        const std::string_view value = fields[i].length < 0 ? std::string_view(text)
                                                             : std::string_view(text, static_cast<std::size_t>(fields[i].length));
        if (key == "MESSAGE") message = value;
        if (key == "GLIB_DOMAIN") domain = value;
    }
    const std::string line = fmt::format("{}: {}", domain, message);
    // GLib's levels sit one step above Kovrel's: ERROR maps to critical and CRITICAL to error.
    if (level & G_LOG_LEVEL_ERROR) {
        log::critical(line);
    } else if (level & G_LOG_LEVEL_CRITICAL) {
        log::error(line);
    } else {
        log::warning(line);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_log() {
    // call_once installs the writer only once per process, since GLib accepts a single writer.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(&write_glib_record, nullptr, nullptr); });
}

}  // namespace kovrel::desktop
