#pragma once

// Processes, as the operating system gives them. Implementations: process_posix.cpp, process_win.cpp.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovrel::platform {

struct ProcessResult {
    int exit_code = -1;      // meaningful when !timed_out
    bool timed_out = false;  // the limit passed; the process was ended and waited for
    std::string output;      // standard output, as bytes
    std::string errors;      // standard error, as bytes
};

// Runs `program` (found on the search path when it has no folder) with `args`, capturing both
// output streams, waiting at most `limit` when one is given. Throws std::system_error when the
// program cannot be started at all.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts `program` with `args` in the same working folder and environment, without waiting for it.
// Throws std::system_error when it cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Ends this process at once with `status`: no destructors, no handlers, no flushing of C streams.
[[noreturn]] void exit_now(int status);

// The full path of this program's executable.
std::filesystem::path own_executable();

// Raises this process's soft limit on open files to its hard limit, so that a common default of 1024
// descriptors does not cap the number of clients. False when the limit could not be raised; nothing
// else depends on it. (Windows has no such limit on sockets: nothing to do there.)
bool raise_open_file_limit();

}  // namespace kovrel::platform
