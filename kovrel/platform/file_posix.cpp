#if defined(_WIN32)
#error "POSIX file code must not be built for Windows"
#endif

#include "kovrel/platform/file.hpp"

namespace kovrel::platform {

std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ab"); }

}  // namespace kovrel::platform
