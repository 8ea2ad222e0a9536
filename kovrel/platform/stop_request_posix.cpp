#if defined(_WIN32)
#error "POSIX stop requests must not be built for Windows"
#endif

#include "kovrel/platform/stop_request.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "kovrel/platform/thread.hpp"

namespace kovrel::platform {

namespace {

struct Request {
    int signal;
    const char* name;
};

constexpr std::array<Request, 3> REQUESTS{{{SIGINT, "Ctrl+C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}};

// The signal handler only writes the signal's number into this pipe; a thread reads it and calls the
// handler, which may then lock, allocate and log.
int g_pipe[2] = {-1, -1};
std::once_flag g_started;
std::mutex g_lock;
StopRequests::Handler g_handler;  // under g_lock

extern "C" void on_signal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, requests are already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void read_requests() {
    set_thread_name("stop-requests");
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(g_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (const auto& request : REQUESTS) {
            if (request.signal != byte) continue;
            std::lock_guard lock(g_lock);
            if (g_handler) g_handler(request.name);
        }
    }
}

void start() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "stop request pipe");
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(read_requests).detach();
}

void set_disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (const auto& request : REQUESTS) ::sigaction(request.signal, &action, nullptr);
}

}  // namespace

StopRequests::StopRequests(Handler on_stop) {
    std::call_once(g_started, start);
    {
        std::lock_guard lock(g_lock);
        g_handler = std::move(on_stop);
    }
    set_disposition(on_signal);
}

StopRequests::~StopRequests() {
    set_disposition(SIG_DFL);
    std::lock_guard lock(g_lock);
    g_handler = nullptr;
}

}  // namespace kovrel::platform
