#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kovrel::testing {

// A program for tests that start one: it writes its arguments, one a line, to its own path followed
// by ".args" (whole or not at all), then exits with status 1. The Windows test programs that use it
// get record_args.exe (record_args_win.cpp) built beside them.
// Puts one named `name` (".exe" is added on Windows) into `dir` and gives its path.
std::filesystem::path make_recording_program(const std::filesystem::path& dir, const std::string& name);

// The arguments that the program at `program` recorded; empty before it has run.
std::vector<std::string> recorded_args(const std::filesystem::path& program);

// A search path that finds programs in `dir` first, as well as what the recording program needs.
std::string search_path_with(const std::filesystem::path& dir);

// Whether a file's mode bits can show it readable by its owner only. Windows keeps a file private
// through the access list of the folder that holds it; its mode bits say nothing about that.
extern const bool MODE_BITS_SHOW_OWNER_ONLY;

}  // namespace kovrel::testing
