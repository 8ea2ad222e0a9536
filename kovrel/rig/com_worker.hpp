#pragma once

// The "COM-Worker" thread, its job list and the asynchronous operation that hands a job's outcome
// back to the event loop. Internal to the rig library.
//
// Threads: the event loop thread queues jobs and alone touches their completion handlers; the
// worker thread alone touches the rig and runs the job functions. They meet at the job list (under
// `_q_lock`), the start-up outcome (`_ready`) and each job's `pending` flag.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/system_error.hpp>

#include "kovrel/rig/omnirig.hpp"

namespace kovrel::rig {

// One entry of the job list: a function for the worker paired with the completion that the event
// loop waits for.
class RigJob {
public:
    virtual ~RigJob() = default;
    // Worker thread: runs the function with the rig, then hands its value or its failure to the
    // waiter if the waiter is still there.
    virtual void run(OmniRig& rig) = 0;
};

// Shared by the controller and the worker thread, which holds its own reference: nothing waits for
// the thread to end, so it must not depend on the controller's lifetime.
class ComWorker : public std::enable_shared_from_this<ComWorker> {
public:
    enum class Outcome { connected, failed, timed_out };

    // Starts "COM-Worker", which connects through `factory` and logs how that went.
    static std::shared_ptr<ComWorker> start(OmniRigFactory factory, std::string rig_name);

    // Event loop thread, once: waits at most `limit` for the start-up outcome.
    Outcome wait_ready(std::chrono::milliseconds limit);
    void queue(std::shared_ptr<RigJob> job);
    std::size_t queued() const;
    // The thread ends once the jobs already queued have run.
    void stop();

    // Made only by start().
    struct Key {
        explicit Key() = default;
    };
    explicit ComWorker(Key) {}

private:
    void _com_worker(OmniRigFactory factory, const std::string& rig_name);

    std::unique_ptr<OmniRig> _rig;   // worker thread only
    std::promise<bool> _ready;       // true: connected
    std::future<bool> _ready_outcome;
    std::vector<std::shared_ptr<RigJob>> _q;
    mutable std::mutex _q_lock;      // guards `_q` and nothing else
    std::atomic<bool> _stopping{false};
};

namespace detail {

// The operation behind one job. The handler and the tracked executor stay with the event loop;
// the worker reads only `_pending`, which the loop clears when the waiter is cancelled.
template <typename T, typename Handler>
class JobOp final : public RigJob, public std::enable_shared_from_this<JobOp<T, Handler>> {
public:
    JobOp(std::function<T(OmniRig&)> function, Handler handler, const boost::asio::any_io_executor& loop)
        : _function(std::move(function)),
          _handler(std::move(handler)),
          // Keeps the loop running until the worker is done with the job (it may post to it).
          _work(boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(*_handler, loop)),
                                    boost::asio::execution::outstanding_work.tracked)) {}

    // Event loop thread, before queuing.
    void watch_cancellation() {
        auto slot = boost::asio::get_associated_cancellation_slot(*_handler);
        if (slot.is_connected()) slot.template emplace<Canceller>(this->weak_from_this());
    }

    void run(OmniRig& rig) override {
        std::exception_ptr failure;
        std::optional<T> value;
        try {
            value.emplace(_function(rig));
        } catch (...) {
            failure = std::current_exception();  // handed to the waiter unchanged
        }
        _function = nullptr;
        if (!_pending.load()) return;
        boost::asio::post(_work, [self = this->shared_from_this(), failure, value = std::move(value)]() mutable {
            // The waiter may have been cancelled since the post.
            if (!self->_pending.exchange(false)) return;
            self->complete(failure, std::move(value));
        });
    }

private:
    // Weak: the slot lives in the waiter, which the operation owns through its handler. While the
    // waiter can still be cancelled, the job list or a posted result holds the operation.
    struct Canceller {
        // Spelled out: emplace() constructs with parentheses, which clang 14 does not take for aggregates.
        explicit Canceller(std::weak_ptr<JobOp> op) : weak(std::move(op)) {}
        std::weak_ptr<JobOp> weak;
        void operator()(boost::asio::cancellation_type type) const {
            using boost::asio::cancellation_type;
            // The job may already be running: its effects cannot be undone, so no "total".
            if ((type & (cancellation_type::terminal | cancellation_type::partial)) == cancellation_type::none) return;
            auto op = weak.lock();
            if (!op || !op->_pending.exchange(false)) return;
            boost::asio::post(op->_work, [op] {
                op->complete(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
                             std::nullopt);
            });
        }
    };

    // Event loop thread, exactly once.
    void complete(std::exception_ptr failure, std::optional<T> value) {
        boost::asio::get_associated_cancellation_slot(*_handler).clear();
        auto handler = std::move(*_handler);
        _handler.reset();
        std::move(handler)(failure, failure ? T{} : std::move(*value));
    }

    std::function<T(OmniRig&)> _function;  // worker thread
    std::optional<Handler> _handler;       // event loop thread
    const boost::asio::any_io_executor _work;
    std::atomic<bool> _pending{true};
};

struct RunJobInitiation {
    std::shared_ptr<ComWorker> worker;
    boost::asio::any_io_executor loop;

    template <typename Handler, typename T>
    void operator()(Handler&& handler, std::function<T(OmniRig&)> function) const {
        auto op = std::make_shared<JobOp<T, std::decay_t<Handler>>>(std::move(function),
                                                                      std::forward<Handler>(handler), loop);
        op->watch_cancellation();
        worker->queue(std::move(op));
    }
};

}  // namespace detail

// Queues `function` on `worker`; completes with (failure, value) through the handler's associated
// executor, `loop` when it has none. A cancelled waiter completes with operation_aborted at once;
// the job still runs, and its outcome is dropped.
template <typename T, typename CompletionToken>
auto async_run_job(std::shared_ptr<ComWorker> worker, boost::asio::any_io_executor loop,
                   std::function<T(OmniRig&)> function, CompletionToken&& token) {
    static_assert(std::is_default_constructible_v<T>);
    return boost::asio::async_initiate<CompletionToken, void(std::exception_ptr, T)>(
        detail::RunJobInitiation{std::move(worker), std::move(loop)}, token, std::move(function));
}

}  // namespace kovrel::rig
