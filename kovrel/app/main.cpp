#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kovrel/app/launch.hpp"
#include "kovrel/app/rig_start.hpp"
#include "kovrel/app/service_main.hpp"
#include "kovrel/base/config.hpp"
#include "kovrel/base/log.hpp"
#include "kovrel/base/paths.hpp"
#include "kovrel/desktop/eviction.hpp"
#include "kovrel/desktop/selector.hpp"
#include "kovrel/platform/console.hpp"
#include "kovrel/platform/data_folder.hpp"
#include "kovrel/platform/process.hpp"

namespace {

void print_text(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string data_folder_text() {
    try {
        const auto folder = kovrel::platform::default_data_folder().u8string();
        return {folder.begin(), folder.end()};
    } catch (const std::exception& e) {
        return e.what();
    }
}

int run(const kovrel::CommandLine& line, std::span<const std::string_view> args) {
    using namespace kovrel;

    json::Object cfg = load_config();
    if (const auto rigctld = rigctld_option(args)) {
        apply_rigctld_option(cfg, *rigctld);
        save_config(cfg);
    }
    const json::Value* configured = configured_rig(cfg);
    const bool force = must_select(configured, line.select);
    // The selector pre-selects only a text; any other JSON value counts as no rig.
    const std::optional<std::string> current_rig =
        configured && configured->is_string() ? std::optional(configured->as_string()) : std::nullopt;
    std::string rig_name = current_rig.value_or("");

    if (force) {
        const auto choice = desktop::show_rig_selector(current_rig);
        if (!choice) {
            log::info("S\u00e9lection annul\u00e9e \u2014 arr\u00eat.");
            return 0;
        }
        rig_name = *choice;
        cfg.set("rig_name", rig_name);
        save_config(cfg);
    }
    // Only now that a rig is settled: a cancelled selection leaves a running instance serving.
    desktop::free_port();
    return run_service(rig_name, configured_rigctld(cfg));
}

}  // namespace

int main(int argc, char** argv) {
    kovrel::platform::prepare_console();
    // Many clients need many descriptors; a limit that stays low is no reason not to start.
    kovrel::platform::raise_open_file_limit();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const kovrel::CommandLine line = kovrel::parse_command_line(args);
    // Answered before anything is prepared: neither makes the data folder nor writes the log.
    switch (line.action) {
        case kovrel::CommandLine::Action::Help:
            print_text(kovrel::help_text(data_folder_text()));
            return 0;
        case kovrel::CommandLine::Action::Version:
            print_text(kovrel::version_text());
            return 0;
        case kovrel::CommandLine::Action::Run:
            break;
    }
    try {
        auto paths = kovrel::DataPaths::in(kovrel::platform::default_data_folder());
        kovrel::prepare_data_folder(paths);
        kovrel::log::setup(paths.log_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int status = 1;
    try {
        status = run(line, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // Started at logon, nobody sees standard error: the log is where the failure can be found.
        kovrel::log::critical(fmt::format("Start-up failed: {}", e.what()));
        status = 1;
    }
    std::fflush(stdout);
    // Worker and tray threads have no orderly shutdown: end without running destructors under them.
    kovrel::platform::exit_now(status);
}
