#pragma once

// Files whose names the C library cannot take as they are on every platform, and files that must
// stay private to their owner. Implementations: file_posix.cpp, file_win.cpp.

#include <cstdio>
#include <filesystem>

namespace kovrel::platform {

// Opens `path` for appending bytes (created when missing); nullptr with errno set on failure.
std::FILE* open_for_append(const std::filesystem::path& path);

// Creates `path` as a new file open for writing bytes. Fails when anything stands at that name, a
// link included, so nothing is ever written through a link. With `owner_only` the file is readable
// by its owner alone from the start (POSIX mode 0600; on Windows the data folder's access list keeps
// its files private). Throws std::system_error naming the path on failure.
std::FILE* create_new_file(const std::filesystem::path& path, bool owner_only);

// Makes the regular file at `path` readable and writable by its owner alone. A link is left as it is:
// its target is not ours to change. Throws std::system_error naming the path on failure. Windows:
// nothing to do (no mode bits; the folder's access list decides).
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace kovrel::platform
