#pragma once

// Files whose names the C library cannot take as they are on every platform. Implementations:
// file_posix.cpp, file_win.cpp.

#include <cstdio>
#include <filesystem>

namespace kovrel::platform {

// Opens `path` for appending bytes (created when missing); nullptr with errno set on failure.
std::FILE* open_for_append(const std::filesystem::path& path);

}  // namespace kovrel::platform
