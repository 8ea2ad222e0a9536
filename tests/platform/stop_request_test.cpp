/*
 * Checks that StopRequests turns SIGINT, SIGTERM and SIGHUP into calls of its handler with a name
 * for each, puts the default dispositions back when destroyed, and lets a later instance take the
 * signals again. Received collects the names under a mutex, as the handler runs on another thread,
 * and lets the test wait for a given count.
 */
#include "kovrel/platform/stop_request.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kovrel::platform {
namespace {

using namespace std::chrono_literals;

// The names handed on, as the module's own thread delivers them.
class Received {
public:
    StopRequests::Handler handler() {
        return [this](const std::string& name) {
            std::lock_guard lock(_lock);
            _names.push_back(name);
            _changed.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(_lock);
        // Gives up after 5 s and returns what arrived, so a missing name fails the comparison
        // instead of hanging the test.
        _changed.wait_for(lock, 5s, [&] { return _names.size() >= count; });
        return _names;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _names;
};

bool default_disposition(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    // With a null new action sigaction only reads the current one.
    return current.sa_handler == SIG_DFL;
}

TEST(StopRequests, EachStopSignalIsHandedOnByNameInsteadOfEndingTheProcess) {
    const std::vector<std::pair<int, std::string>> cases = {{SIGINT, "Ctrl+C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    Received received;
    std::vector<std::string> expected;
    {
        StopRequests requests(received.handler());
        for (const auto& [signal, name] : cases) {
            ASSERT_EQ(::raise(signal), 0);
            expected.push_back(name);
            // Each signal is awaited before the next is raised, so the comparison also checks that
            // names arrive in order.
            EXPECT_EQ(received.wait_for(expected.size()), expected);
        }
    }
    // Without an instance the signals have their default effect again.
    for (const auto& [signal, name] : cases) EXPECT_TRUE(default_disposition(signal)) << name;

    // A later instance takes them again, with its own handler.
    Received again;
    StopRequests requests(again.handler());
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Only the new handler's list is checked; the first Received was not handed this signal.
    EXPECT_EQ(again.wait_for(1), std::vector<std::string>{"SIGTERM"});
}

}  // namespace
}  // namespace kovrel::platform
