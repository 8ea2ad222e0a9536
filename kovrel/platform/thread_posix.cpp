/*
 * Gives the POSIX build its thread calls: the name goes to pthread_setname_np cut to 15 bytes, and
 * a pause is a plain sleep.
 */
#if defined(_WIN32)
#error "POSIX thread code must not be built for Windows"
#endif

#include "kovrel/platform/thread.hpp"

#include <pthread.h>

#include <string>
#include <thread>

namespace kovrel::platform {

void set_thread_name(const std::string& name) {
    // Linux keeps at most 15 characters.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void pause_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace kovrel::platform
