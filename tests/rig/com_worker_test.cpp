#include "kovrel/rig/com_worker.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "rig/fake_omnirig.hpp"
#include "support/log_capture.hpp"

namespace kovrel::rig {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

struct Completion {
    int calls = 0;
    std::exception_ptr failure;
    int value = -1;
    std::thread::id thread;
};

// The operation seen from a plain callback: one completion, on the loop, through the handler.
class ComWorkerOp : public ::testing::Test {
protected:
    void SetUp() override {
        worker = ComWorker::start(testing::FakeOmniRig::factory(fake), "IC-7300");
        ASSERT_EQ(worker->wait_ready(1s), ComWorker::Outcome::connected);
    }
    void TearDown() override { worker->stop(); }

    auto handler(Completion& c) {
        return [&c](std::exception_ptr failure, int value) {
            ++c.calls;
            c.failure = failure;
            c.value = value;
            c.thread = std::this_thread::get_id();
        };
    }
    // Waits (without running the loop) until the worker has run `count` jobs' rig calls.
    void wait_for_calls(std::size_t count) {
        for (int i = 0; i < 400 && fake->calls().size() < count + 2; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);  // the post follows the call
    }

    testing::LogCapture log;
    std::shared_ptr<testing::FakeOmniRig> fake = std::make_shared<testing::FakeOmniRig>();
    std::shared_ptr<ComWorker> worker;
    net::io_context ioc{1};
};

TEST_F(ComWorkerOp, ValueAndFailureReachTheHandlerOnTheLoopUnchanged) {
    fake->set_value("FreqA", 7074000);
    Completion ok, failed;
    async_run_job<int>(worker, ioc.get_executor(),
                       [](OmniRig& rig) { return static_cast<int>(rig.get_FreqA() / 1000); }, handler(ok));
    async_run_job<int>(worker, ioc.get_executor(),
                       [](OmniRig&) -> int { throw std::length_error("too long"); }, handler(failed));
    EXPECT_EQ(worker->queued(), 2u);
    ioc.run();  // returns only once the worker has let go of both jobs
    EXPECT_EQ(ok.calls, 1);
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(ok.value, 7074);
    EXPECT_EQ(ok.thread, std::this_thread::get_id());
    EXPECT_EQ(failed.calls, 1);
    ASSERT_TRUE(failed.failure);
    EXPECT_THROW(std::rethrow_exception(failed.failure), std::length_error);
    EXPECT_EQ(worker->queued(), 0u);
}

TEST_F(ComWorkerOp, ResultPostedBeforeTheCancelIsDroppedOnArrival) {
    net::cancellation_signal cancel;
    Completion c;
    async_run_job<int>(worker, ioc.get_executor(), [](OmniRig& rig) { return static_cast<int>(rig.get_Mode()); },
                       net::bind_cancellation_slot(cancel.slot(), handler(c)));
    wait_for_calls(1);  // the result now waits in the loop's queue
    cancel.emit(net::cancellation_type::terminal);
    ioc.run();
    EXPECT_EQ(c.calls, 1);
    ASSERT_TRUE(c.failure);
    try {
        std::rethrow_exception(c.failure);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), net::error::operation_aborted);
    }
}

TEST_F(ComWorkerOp, TotalCancellationIsNotOffered) {
    // The job may already be changing the rig; only terminal and partial cancellation apply.
    net::cancellation_signal cancel;
    Completion c;
    fake->delay("get_Mode", 100ms);
    async_run_job<int>(worker, ioc.get_executor(), [](OmniRig& rig) { return static_cast<int>(rig.get_Mode() + 1); },
                       net::bind_cancellation_slot(cancel.slot(), handler(c)));
    cancel.emit(net::cancellation_type::total);
    ioc.run();
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(c.failure);
    EXPECT_EQ(c.value, 1);
}

}  // namespace
}  // namespace kovrel::rig
