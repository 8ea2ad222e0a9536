#if !defined(_WIN32)
#error "Windows file code is built for Windows only"
#endif

#include "kovrel/platform/file.hpp"

namespace kovrel::platform {

// The C library's narrow names are in the ANSI code page; the wide call takes any path.
std::FILE* open_for_append(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"ab"); }

}  // namespace kovrel::platform
