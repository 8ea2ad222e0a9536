#if defined(_WIN32)
#error "POSIX memory code must not be built for Windows"
#endif

#include "kovrel/platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kovrel::platform {

void release_free_memory() {
#if defined(__GLIBC__)
    // glibc keeps freed chunks inside its heap; this returns whole free pages, not only the top.
    ::malloc_trim(0);
#endif
}

}  // namespace kovrel::platform
