#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kovrel/app/config.hpp"
#include "kovrel/app/launch.hpp"
#include "kovrel/app/log.hpp"
#include "kovrel/app/paths.hpp"
#include "kovrel/app/service_main.hpp"
#include "kovrel/platform/process.hpp"

namespace {

int run(const std::vector<std::string_view>& args) {
    using namespace kovrel;

    json::Object cfg = load_config();
    const json::Value* configured = configured_rig(cfg);
    const bool force = must_select(configured, has_select_option(args));
    std::string rig_name = configured && configured->is_string() ? configured->as_string() : std::string();

    if (force) {
        // The selector, with eviction before it, joins here.
        std::fputs("No valid rig configured and no selector available: start with a configured rig.\n", stderr);
        return 1;
    }
    return run_service(rig_name);
}

}  // namespace

int main(int argc, char** argv) {
    kovrel::platform::prepare_console();
    try {
        auto paths = kovrel::DataPaths::in(kovrel::platform::default_data_folder());
        kovrel::prepare_data_folder(paths);
        kovrel::log::setup(paths.log_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::vector<std::string_view> args(argv + 1, argv + argc);
    int status = 1;
    try {
        status = run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    // Worker and tray threads have no orderly shutdown: end without running destructors under them.
    kovrel::platform::exit_now(status);
}
