#pragma once

// Implementations: console_posix.cpp, console_win.cpp.

namespace kovrel::platform {

// Makes the standard streams safe to use: closed ones are reopened on the null device (so that no
// file opened later takes their place), a broken pipe does not end the process, and console output
// is UTF-8.
void prepare_console();

}  // namespace kovrel::platform
