#pragma once

// The system's requests that this process stop. Implementations: stop_request_posix.cpp,
// stop_request_win.cpp.

#include <functional>
#include <string>

namespace kovrel::platform {

// While an instance exists, a stop request calls `on_stop` with the request's name instead of ending
// the process:
// - POSIX: "Ctrl+C" (SIGINT), "SIGTERM", "SIGHUP".
// - Windows: the console's events "Ctrl+C", "Ctrl+Break", "console closed", "logoff", "shutdown", and
//   "end of session" when a hidden top-level window receives WM_ENDSESSION (it answers
//   WM_QUERYENDSESSION with yes).
// `on_stop` runs on a thread of this module's own (never inside a signal handler), so it should only
// hand the request on, with a post for example. Where the system ends the process as soon as the
// request's handler returns (a console closed, logoff, shutdown, end of session), that thread then
// waits for the process to end, which leaves the caller the time to stop in order.
// One instance at a time; destroying it gives the requests back their default effect.
class StopRequests {
public:
    using Handler = std::function<void(const std::string& name)>;

    explicit StopRequests(Handler on_stop);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
};

}  // namespace kovrel::platform
