#pragma once

// Threads, as the operating system names and pauses them. Implementations: thread_posix.cpp,
// thread_win.cpp.

#include <chrono>
#include <string>

namespace kovrel::platform {

// Names the calling thread as debuggers and process listings show it.
void set_thread_name(const std::string& name);

// Pauses the calling thread for `duration`. On Windows the thread's message queue is served meanwhile,
// as a thread that is a single-threaded COM apartment must do.
void pause_thread(std::chrono::milliseconds duration);

}  // namespace kovrel::platform
