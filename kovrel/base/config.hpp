#pragma once

#include <filesystem>

#include "kovrel/base/json.hpp"

namespace kovrel {

// The top-level object of the configuration file; empty on any failure (nothing is logged).
json::Object load_config(const std::filesystem::path& file);
json::Object load_config();  // CONFIG_FILE()

// Writes the whole configuration through a temporary file in the same folder and a rename, so a
// failed write leaves the old file whole. Throws std::system_error / filesystem_error on failure.
void save_config(const json::Object& cfg, const std::filesystem::path& file);
void save_config(const json::Object& cfg);  // CONFIG_FILE()

}  // namespace kovrel
