/*
 * Builds the Windows recording program by copying record_args.exe from the folder of
 * platform::own_executable() under the new name, replacing any earlier copy; the search path holds
 * only `dir`.
 */
#include "support/recording_program.hpp"

#include "kovrel/platform/process.hpp"

namespace kovrel::testing {

const bool MODE_BITS_SHOW_OWNER_ONLY = false;

std::filesystem::path make_recording_program(const std::filesystem::path& dir, const std::string& name) {
    const auto program = dir / (name + ".exe");
    std::filesystem::copy_file(platform::own_executable().parent_path() / "record_args.exe", program,
                               std::filesystem::copy_options::overwrite_existing);
    return program;
}

std::string search_path_with(const std::filesystem::path& dir) { return dir.string(); }

}  // namespace kovrel::testing
