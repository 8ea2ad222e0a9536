#if !defined(_WIN32)
#error "Windows memory code is built for Windows only"
#endif

#include "kovrel/platform/memory.hpp"

#include <windows.h>

namespace kovrel::platform {

void release_free_memory() {
    // The process heap gives free pages back by itself; this only merges the free blocks.
    ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace kovrel::platform
