#pragma once

// Implementations: data_folder_posix.cpp, data_folder_win.cpp.

#include <filesystem>

namespace kovrel::platform {

// Kovrel's per-user data folder: on Windows USERPROFILE (else HOMEDRIVE+HOMEPATH, else the shell's
// profile folder) + AppData\Roaming\Kovrel; elsewhere $XDG_CONFIG_HOME/kovrel, else ~/.config/kovrel.
// Throws std::runtime_error when no home folder can be found.
std::filesystem::path default_data_folder();

}  // namespace kovrel::platform
