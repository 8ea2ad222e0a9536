#pragma once

namespace kovrel::testing {

// Sends `window` what a window manager sends when the user clicks its title bar's close box
// (WM_PROTOCOLS / WM_DELETE_WINDOW). Returns false when the display cannot be opened.
bool send_close_box(unsigned long window);

}  // namespace kovrel::testing
