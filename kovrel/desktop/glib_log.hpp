#pragma once

namespace kovrel::desktop {

// Routes GLib's records (GTK's and the tray library's among them) into Kovrel's log: warnings and
// above only, prefixed with their log domain. Idempotent.
void forward_glib_log();

}  // namespace kovrel::desktop
