/*
 * Builds the POSIX recording program as a shell script that writes each argument on its own line
 * to a temporary file, then renames it to ".args".
 */
#if defined(_WIN32)
#error "a shell script is the POSIX recording program"
#endif

#include "support/recording_program.hpp"

#include <fstream>

namespace kovrel::testing {

const bool MODE_BITS_SHOW_OWNER_ONLY = true;

std::filesystem::path make_recording_program(const std::filesystem::path& dir, const std::string& name) {
    const auto program = dir / name;
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                              "mv \"$0.args.tmp\" \"$0.args\"\nexit 1\n";
    // Sets exactly owner read, write and execute, so the script can run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::string search_path_with(const std::filesystem::path& dir) {
    return dir.string() + ":/usr/bin:/bin";  // the script needs sh, printf and mv
}

}  // namespace kovrel::testing
