/*
 * Derives the data folder's fixed file names and keeps one process-wide copy, which data_paths
 * refuses to return until prepare_data_folder has succeeded.
 */
#include "kovrel/base/paths.hpp"

#include <stdexcept>

namespace kovrel {
namespace {
DataPaths g_paths;
bool g_ready = false;
}  // namespace

DataPaths DataPaths::in(const std::filesystem::path& base_dir) {
    return {base_dir, base_dir / "cert.pem", base_dir / "key.pem", base_dir / "config.json", base_dir / "kovrel.log"};
}

void prepare_data_folder(const DataPaths& paths) {
    std::filesystem::create_directories(paths.base_dir);
    if (!std::filesystem::is_directory(paths.base_dir))
        throw std::filesystem::filesystem_error("not a folder", paths.base_dir,
                                                std::make_error_code(std::errc::not_a_directory));
    // The paths are stored only after both checks pass, so a throw leaves earlier state as it was.
    g_paths = paths;
    g_ready = true;
}

const DataPaths& data_paths() {
    if (!g_ready) throw std::logic_error("data folder not prepared");
    return g_paths;
}

}  // namespace kovrel
