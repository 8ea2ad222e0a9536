/*
 * Builds a freedesktop autostart entry for an executable and writes it into a folder through a
 * temporary file.
 */
#include "kovrel/desktop/autostart.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "kovrel/base/settings.hpp"

namespace kovrel::desktop {

// Quoting comes first and escaping second, so the quoting backslashes are doubled too: /a$b
// becomes "/a\$b" and then "/a\\$b".
std::string exec_argument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\r': value += "\\r"; break;
            case '\t': value += "\\t"; break;
            // In Exec= values % begins a field code, so a literal one is written as %%.
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

std::string desktop_entry(const std::filesystem::path& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "Comment={0} \u2014 {1}\n"
        "Exec={2}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        APP_NAME, HOMEPAGE_HOST, exec_argument(executable.string()));
}

void write_autostart_entry(const std::filesystem::path& folder, const std::filesystem::path& executable) {
    std::filesystem::create_directories(folder);
    const auto entry = folder / "kovrel.desktop";
    const auto temporary = folder / "kovrel.desktop.tmp";
    {
        // The scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << desktop_entry(executable);
        out.flush();
        if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    }
    // Replaces any earlier entry only once the new text is complete, so a failed write leaves the
    // old entry.
    std::filesystem::rename(temporary, entry);
}

}  // namespace kovrel::desktop
