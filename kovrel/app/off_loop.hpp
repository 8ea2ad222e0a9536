#pragma once

// Start-up stages that block (the wait for the rig server, making a certificate) run on a thread of
// their own, so that the event loop stays free to notice a stop request meanwhile.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kovrel {

namespace off_loop_detail {

// Whichever comes first, the thread's result or the waiter's cancellation, takes the handler; the
// other finds it gone. Both hand it back to the loop with a post.
template <typename Handler, typename Executor, typename T>
class Completion {
public:
    Completion(Handler handler, Executor executor) : _handler(std::move(handler)), _guard(executor) {}

    void complete(std::exception_ptr failure, T value) {
        std::unique_lock lock(_lock);
        if (!_handler) return;
        auto handler = std::move(*_handler);
        _handler.reset();
        auto guard = std::move(*_guard);
        _guard.reset();
        lock.unlock();
        boost::asio::post(guard.get_executor(), [handler = std::move(handler), failure, value = std::move(value)]() mutable {
            boost::asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(failure, std::move(value));
        });
    }

private:
    std::mutex _lock;
    std::optional<Handler> _handler;
    std::optional<boost::asio::executor_work_guard<Executor>> _guard;  // keeps the loop running while pending
};

}  // namespace off_loop_detail

// Runs `work` on a new thread and gives its value, or rethrows its exception, in the awaiting
// coroutine. Cancelling the waiter ends the wait at once with operation_aborted: the thread runs on
// to its end unwaited and its value is dropped there, so `work` must own what it uses. Pass it as a
// named variable: GCC 12 destroys a temporary inside a co_await expression twice.
template <typename Work, typename T = std::invoke_result_t<Work>>
    requires(!std::is_void_v<T> && std::is_default_constructible_v<T>)
boost::asio::awaitable<T> off_loop(Work work) {
    namespace net = boost::asio;
    // Not a coroutine itself: the work goes straight into the operation, owned by one object at a time.
    return net::async_initiate<const net::use_awaitable_t<>, void(std::exception_ptr, T)>(
        [](auto handler, std::shared_ptr<Work> work) {
            using Handler = decltype(handler);
            auto loop = net::get_associated_executor(handler);
            using State = off_loop_detail::Completion<Handler, decltype(loop), T>;
            auto slot = net::get_associated_cancellation_slot(handler);
            auto state = std::make_shared<State>(std::move(handler), loop);
            if (slot.is_connected()) {
                slot.assign([state](net::cancellation_type) {
                    state->complete(std::make_exception_ptr(boost::system::system_error(net::error::operation_aborted)),
                                    T{});
                });
            }
            std::thread([state, work] {
                try {
                    T value = (*work)();
                    state->complete(nullptr, std::move(value));
                } catch (...) {
                    state->complete(std::current_exception(), T{});
                }
            }).detach();
        },
        net::use_awaitable, std::make_shared<Work>(std::move(work)));
}

}  // namespace kovrel
