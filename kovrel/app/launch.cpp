/*
 * Turns the process arguments into a launch action and a "--select" flag, and decides from the
 * configuration whether the rig selector must come first. It also builds the help and version
 * texts from the application's constants.
 */
#include "kovrel/app/launch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kovrel/base/catalogue.hpp"
#include "kovrel/base/settings.hpp"

namespace kovrel {

CommandLine parse_command_line(std::span<const std::string_view> args) {
    CommandLine line;
    // Looked up over all arguments, separately from the scan for "--help" and "--version" below.
    line.select = has_select_option(args);
    for (std::string_view arg : args) {
        // The break stops at the first of the two options, so "--version --help" asks for the
        // version.
        if (arg == "--help") {
            line.action = CommandLine::Action::Help;
            break;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            break;
        }
    }
    return line;
}

std::string help_text(std::string_view data_folder) {
    return fmt::format(
        "Usage: kovrel [--select] [--rigctld HOST:PORT|off]\n"
        "       kovrel --help | --version\n"
        "Lets the web application at {homepage} read and set your transceiver,\n"
        "through a WebSocket server on wss://{host}:{port}.\n"
        "\n"
        "  --select             choose the transceiver model before starting\n"
        "  --rigctld HOST:PORT  drive the rig through Hamlib's rigctld there (kept in config.json)\n"
        "  --rigctld off        forget that address\n"
        "  --help               show this help and exit\n"
        "  --version            show the version and exit\n"
        "\n"
        "Configuration (config.json), certificate (cert.pem, key.pem) and log (kovrel.log):\n"
        "  {folder}\n",
        fmt::arg("homepage", HOMEPAGE), fmt::arg("host", HOST), fmt::arg("port", PORT),
        fmt::arg("folder", data_folder));
}

std::string version_text() { return fmt::format("{} {}\n", APP_NAME, VERSION); }

bool has_select_option(std::span<const std::string_view> args) {
    return std::ranges::find(args, std::string_view("--select")) != args.end();
}

const json::Value* configured_rig(const json::Object& cfg) { return cfg.find("rig_name"); }

bool must_select(const json::Value* current_rig, bool select_option) {
    if (select_option) return true;
    // Example: "rig_name": 42 is not a string, so the selector is shown; a text that is not a
    // catalogue name forces it too.
    return !(current_rig && current_rig->is_string() && is_catalogue_rig(current_rig->as_string()));
}

}  // namespace kovrel
