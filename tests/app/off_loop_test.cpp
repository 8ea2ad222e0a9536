#include "kovrel/app/off_loop.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace kovrel {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Runs `coroutine` on a loop of its own until everything on the loop is done; gives how it ended.
template <typename T>
std::exception_ptr run_to_end(net::io_context& ioc, net::awaitable<T> coroutine, net::cancellation_signal* cancel = nullptr) {
    std::exception_ptr failure;
    bool ended = false;
    auto done = [&](std::exception_ptr e, auto&&...) {
        failure = e;
        ended = true;
    };
    if (cancel)
        net::co_spawn(ioc, std::move(coroutine), net::bind_cancellation_slot(cancel->slot(), done));
    else
        net::co_spawn(ioc, std::move(coroutine), done);
    ioc.run();
    EXPECT_TRUE(ended);
    return failure;
}

TEST(OffLoopTest, GivesTheValueOrTheFailureOfTheWorkOnTheLoopThread) {
    net::io_context ioc{1};
    const auto loop_thread = std::this_thread::get_id();
    std::thread::id work_thread;
    std::thread::id resumed_on;
    auto coroutine = [&]() -> net::awaitable<int> {
        // Each work is a named variable: GCC 12 destroys a temporary inside a co_await expression twice.
        auto answer = [&] {
            work_thread = std::this_thread::get_id();
            return 42;
        };
        const int value = co_await off_loop(std::move(answer));
        resumed_on = std::this_thread::get_id();
        EXPECT_EQ(value, 42);
        auto failing = []() -> int { throw std::runtime_error("cannot make it"); };
        co_await off_loop(std::move(failing));
        co_return 0;
    };
    const auto failure = run_to_end(ioc, coroutine());
    EXPECT_NE(work_thread, loop_thread);
    EXPECT_EQ(resumed_on, loop_thread);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot make it");
    }
}

TEST(OffLoopTest, CancellingTheWaiterEndsTheWaitAtOnceAndDropsTheLateValue) {
    net::io_context ioc{1};
    net::cancellation_signal cancel;
    std::promise<void> release;
    std::promise<void> finished;
    auto released = release.get_future().share();
    auto value = std::make_shared<int>(7);
    std::weak_ptr<int> watched = value;
    bool resumed = false;

    auto coroutine = [&]() -> net::awaitable<std::shared_ptr<int>> {
        auto work = [released, &finished, value = std::move(value)]() mutable {
            released.wait_for(3s);  // bounded, so that a wait that is not cut short fails rather than hangs
            auto out = std::move(value);
            finished.set_value();
            return out;
        };
        auto got = co_await off_loop(std::move(work));
        resumed = true;
        co_return got;
    };
    // The stop comes while the work blocks; the loop must not wait for the work.
    net::steady_timer stop_soon(ioc, 50ms);
    stop_soon.async_wait([&](auto) { cancel.emit(net::cancellation_type::terminal); });
    const auto start = std::chrono::steady_clock::now();
    const auto failure = run_to_end(ioc, coroutine(), &cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(resumed);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), net::error::operation_aborted);
    }

    release.set_value();
    ASSERT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
    // The late value is let go of on the work's thread, not kept for a waiter that is gone.
    for (int i = 0; i < 500 && !watched.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace kovrel
