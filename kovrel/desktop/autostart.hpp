#pragma once

// Start at logon: registered again at every service start, so it follows the executable when it moves.

#include <filesystem>
#include <string>
#include <string_view>

namespace kovrel::desktop {

// Registers Kovrel's own executable to start at logon. Never fails: problems are logged as
// WARNING "Autostart: {error}".
void register_autostart();

// The freedesktop autostart entry that starts `executable` with no argument.
std::string desktop_entry(const std::filesystem::path& executable);

// `text` as one argument of an entry's Exec= value: double-quoted with ", `, $ and \ escaped, then
// escaped as a string value (\ doubled, line ends as \n), and % doubled.
std::string exec_argument(std::string_view text);

// Writes "kovrel.desktop" into `folder` (created when missing) through a temporary file and a
// rename. Throws on failure.
void write_autostart_entry(const std::filesystem::path& folder, const std::filesystem::path& executable);

}  // namespace kovrel::desktop
