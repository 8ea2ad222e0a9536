#pragma once

// Implementations: memory_posix.cpp, memory_win.cpp.

namespace kovrel::platform {

// Hands memory that the allocator keeps but no longer uses back to the system, where it can.
void release_free_memory();

}  // namespace kovrel::platform
