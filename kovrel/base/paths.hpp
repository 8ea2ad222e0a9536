#pragma once

#include <filesystem>

namespace kovrel {

struct DataPaths {
    std::filesystem::path base_dir;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::filesystem::path config_file;
    std::filesystem::path log_file;

    static DataPaths in(const std::filesystem::path& base_dir);
};

// Creates the folder with its parents (an existing one is accepted as it is), then makes these the
// process's paths. Throws std::filesystem::filesystem_error when it cannot be created.
void prepare_data_folder(const DataPaths& paths);

// The process's paths; valid once prepare_data_folder has run.
const DataPaths& data_paths();
inline const std::filesystem::path& CERT_FILE() { return data_paths().cert_file; }
inline const std::filesystem::path& KEY_FILE() { return data_paths().key_file; }
inline const std::filesystem::path& CONFIG_FILE() { return data_paths().config_file; }

}  // namespace kovrel
