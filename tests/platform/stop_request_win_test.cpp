#include "kovrel/platform/stop_request.hpp"

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kovrel::platform {
namespace {

using namespace std::chrono_literals;

HWND session_window() {
    for (int i = 0; i < 500; ++i) {
        if (HWND window = ::FindWindowW(L"KovrelStopRequests", nullptr)) return window;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST(StopRequests, TheEndOfTheSessionIsHandedOnAndOnlyWhenItReallyEnds) {
    std::promise<std::string> received;
    auto name = received.get_future();
    StopRequests requests([&](const std::string& n) { received.set_value(n); });
    HWND window = session_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));

    EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    // Another program vetoed the end: the session goes on, and so does the program.
    ::SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(name.wait_for(200ms), std::future_status::timeout);

    // The window's thread then holds on until the process ends, so the message is posted, not sent.
    ASSERT_TRUE(::PostMessageW(window, WM_ENDSESSION, TRUE, 0));
    ASSERT_EQ(name.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(name.get(), "end of session");
}

}  // namespace
}  // namespace kovrel::platform
